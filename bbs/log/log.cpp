#include "bbs/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "bbs/charset/cp437.h"

namespace bbs {

namespace {

// The log is one per process, like its standard error.
struct LogFile {
    std::mutex lock;
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t failedsignins = 0;   // logfailedsignin's lines, for the host's figures
};

LogFile& logfile()
{
    static LogFile f;
    return f;
}

int openappend(const std::filesystem::path& file)
{
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
}

// One write for the whole line, so lines from several writers never mix.
void writeall(int fd, const std::string& line)
{
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void hex(std::string& out, unsigned char c)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

}  // namespace

std::string isotime(std::chrono::system_clock::time_point t)
{
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    // For a time before 1970 the remainder can be negative: -250 becomes 750, so the field stays
    // within 0 to 999.
    if (ms < 0) ms += 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);   // +0100
    char out[64];
    // From a zone of +0100, the first three characters and the two from index 3 make +01:00.
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), zone, zone + 3);
    return out;
}

void logline(std::string_view text)
{
    std::string line = isotime(std::chrono::system_clock::now()) + " " + logcontrols(text) + "\n";
    LogFile& f = logfile();
    std::lock_guard guard(f.lock);
    writeall(STDERR_FILENO, line);
    if (f.fd >= 0) writeall(f.fd, line);
}

void logfailedsignin(std::string_view label, std::string_view address, std::string_view why)
{
    std::string line(label);
    line += ": failed sign-in from ";
    line += address;
    line += ": ";
    line += why;
    logline(line);
    LogFile& f = logfile();
    std::lock_guard lock(f.lock);
    ++f.failedsignins;
}

std::uint64_t failedsignins()
{
    LogFile& f = logfile();
    std::lock_guard lock(f.lock);
    return f.failedsignins;
}

void logto(const std::filesystem::path& file)
{
    int fd = -1;
    if (!file.empty()) {
        // Opened before the old file is closed, so a failure throws with the current log
        // unchanged.
        fd = openappend(file);
        if (fd < 0) throw std::runtime_error("cannot open the log file '" + file.string() + "': " + std::strerror(errno));
    }
    LogFile& f = logfile();
    std::lock_guard guard(f.lock);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = fd;
    f.path = file;
}

void reopenlog()
{
    std::string failed;
    {
        LogFile& f = logfile();
        std::lock_guard guard(f.lock);
        // logto sets path and fd together, so past this test fd is an open descriptor.
        if (f.path.empty()) return;
        int fd = openappend(f.path);
        if (fd < 0) {
            failed = "cannot reopen the log file '" + f.path.string() + "': " + std::strerror(errno) + "; writing on to the old one";
        } else {
            ::close(f.fd);
            f.fd = fd;
        }
    }
    // Logged after the guard's scope ends: logline locks the same mutex, which one thread must not
    // lock twice.
    if (!failed.empty()) logline(failed);
}

std::string logsafe(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\')
            out += c;
        else
            hex(out, u);
    }
    return out;
}

std::string logname(std::string_view cp437)
{
    std::string out;
    for (char c : cp437) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u == '\\')
            hex(out, u);
        else
            cp437::appendbyte(out, u);
    }
    return out;
}

std::string logcontrols(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            hex(out, u);
        else
            out += c;
    }
    return out;
}

std::string logpath(const std::filesystem::path& p)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(p, ec);
    if (ec) full = p;
    std::string out = full.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string nodename(int n) { return "node " + std::to_string(n); }

}  // namespace bbs
