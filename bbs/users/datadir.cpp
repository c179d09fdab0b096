/*
 * Makes the directory first and then an empty base file inside it, letting the exclusive create
 * calls tell "made now" from "already there". What is made now has its private mode from the
 * moment it exists, while what was there keeps its mode and is only looked at by warnloose. Errors
 * other than "already exists" leave through fail as exceptions.
 */
#include "bbs/users/datadir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bbs/log/log.h"

namespace bbs {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int error)
{
    throw std::runtime_error(what + " '" + p.string() + "': " + std::strerror(error));
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

void warnloose(const std::filesystem::path& p, mode_t wanted)
{
    struct stat st {};
    // A file that is not there, such as a journal, ends the check here without a word.
    if (::lstat(p.c_str(), &st) != 0) return;
    // Keeps the group and other bits that `wanted` lacks: 0644 against 0600 leaves 044 and warns,
    // 0700 against 0600 leaves nothing.
    if ((st.st_mode & 077 & ~wanted) == 0) return;
    logline("warning: '" + p.string() + "' has mode " + octal(st.st_mode) + ", so others may read the password hashes; " +
            "chmod " + octal(wanted).substr(1) + " it");
}

}  // namespace

void preparedatadir(const std::filesystem::path& dir, const std::filesystem::path& file)
{
    std::error_code ec;
    if (dir.has_parent_path() && !std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) fail("cannot create the data directory", dir, ec.value());
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) fail("cannot create the data directory", dir, errno);
        if (!std::filesystem::is_directory(dir, ec))
            throw std::runtime_error("the data directory '" + dir.string() + "' is not a directory");
        warnloose(dir, 0700);
    }
    auto base = dir / file;
    // O_EXCL refuses any existing path with EEXIST, so a present base is never opened or changed
    // here.
    int fd = ::open(base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) fail("cannot create the user base", base, errno);
    warnloose(base, 0600);
    for (const char* extra : {"-journal", "-wal", "-shm"}) warnloose(base.string() + extra, 0600);
}

}  // namespace bbs
