#include "bbs/ssh/ssh_hostkey.h"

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

std::runtime_error failure(const std::filesystem::path& path, const std::string& what)
{
    return std::runtime_error("ssh host key " + path.string() + ": " + what);
}

std::string fingerprint(ssh_key key)
{
    unsigned char* hash = nullptr;
    std::size_t size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) != 0) return "unknown";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "unknown";
    ssh_string_free_char(text);
    return out;
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char* filekind(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

// The key's text. The file is opened without following a symbolic link and
// without waiting (a FIFO put in its place would hold the start for good),
// and only a regular file is read; one that group or others may read is
// used, with a warning, as users.db is.
std::string readkey(const std::filesystem::path& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw failure(path, errno == ELOOP ? "is a symbolic link; the host takes only a plain file" : std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        throw failure(path, std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw failure(path, std::string("is ") + filekind(st.st_mode) + ", not a plain file");
    }
    if (st.st_mode & 077)
        logline("warning: '" + path.string() + "' has mode " + octal(st.st_mode) +
                ", so others may read the SSH host key; chmod 600 it");
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            throw failure(path, std::strerror(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kHostKeyMost) {
            close(fd);
            throw failure(path, "too large for a private key");
        }
    }
    close(fd);
    return text;
}

KeyPtr parse(const std::filesystem::path& path, const std::string& text)
{
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key);
    if (rc != SSH_OK || !key) throw failure(path, "not a private key libssh can read");
    return KeyPtr(key);
}

// Writes a new key beside the final name (made 0600 before libssh writes
// into it) and links it into place, so the key file never exists with
// another mode or half written, and a key another host process made
// meanwhile is kept.
void store(const std::filesystem::path& path, ssh_key key)
{
    auto temp = path;
    temp += ".new." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure(temp, std::strerror(errno));
    close(fd);
    bool ok = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, temp.c_str()) == SSH_OK;
    int err = ok ? 0 : EIO;
    if (ok) {
        // On disk before it is linked into place.
        fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && fsync(fd) == 0;
        if (!ok) err = errno;
        if (fd >= 0) close(fd);
    }
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    unlink(temp.c_str());
    if (!ok) throw failure(path, err == EIO ? "cannot write the new key" : std::strerror(err));
}

}  // namespace

KeyPtr parsehostkey(const HostKey& key) { return parse(key.path, key.text); }

HostKey loadhostkey(const std::filesystem::path& datadir)
{
    HostKey out;
    out.path = datadir / kHostKeyFile;
    std::error_code ec;
    std::filesystem::create_directories(datadir, ec);
    if (std::filesystem::symlink_status(out.path, ec).type() == std::filesystem::file_type::not_found) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || !key) throw failure(out.path, "cannot make a key");
        KeyPtr made(key);
        store(out.path, made.get());
        out.made = true;
    }
    out.text = readkey(out.path);
    out.key = parse(out.path, out.text);
    if (ssh_key_type(out.key.get()) != SSH_KEYTYPE_ED25519) throw failure(out.path, "not an Ed25519 key");
    out.fingerprint = fingerprint(out.key.get());
    return out;
}

}  // namespace bbs
