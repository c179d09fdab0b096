#include "bbs/commands/commands_activity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "bbs/terminal/terminal_keys.h"

namespace bbs {

namespace {

constexpr std::size_t kTableBytes = 64 * 1024;  // a larger file is read this far
constexpr std::size_t kEntries = 256;
constexpr const char* kNode = "{node}";
constexpr const char* kName = "{name}";

std::string trimmed(const std::string& s)
{
    // The carriage return is trimmed too, so a file with CR LF line ends reads the same.
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void replaceall(std::string& s, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text, so a replacement that contains the mark is not
    // expanded again and the loop ends.
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

}  // namespace

std::string sanitised(const std::string& text)
{
    std::string out = text;
    for (auto& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || u == 255) c = '?';
    }
    return out;
}

namespace {

// The file is written in UTF-8, as a sysop's editor writes it; callers are
// shown CP437 (a character the code page lacks is '?').
std::string fromutf8(const std::string& text)
{
    KeyReader r;
    r.setcharset(Charset::Utf8);
    std::string out;
    r.feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out);
    r.expire(out);
    return out;
}

}  // namespace

void ActivityNames::parse(const std::string& text)
{
    entries_.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && entries_.size() < kEntries) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        // The first '=' divides the line, so the text may contain more of them but the key cannot.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        Entry e;
        std::string key = fromutf8(trimmed(line.substr(0, eq)));
        e.shown = sanitised(fromutf8(trimmed(line.substr(eq + 1))));
        if (key.empty()) continue;
        // Only the first {node} stands for a number: "chat {node}" gives "chat " before and
        // nothing after. A second one would be matched as plain text.
        if (auto at = key.find(kNode); at != std::string::npos) {
            e.node = true;
            e.before = key.substr(0, at);
            e.after = key.substr(at + std::string(kNode).size());
        } else {
            e.before = key;
        }
        entries_.push_back(std::move(e));
    }
}

void ActivityNames::read()
{
    // Only a regular file, never through a link, opened so that nothing in
    // its place can hold the host at the open (a FIFO) or show it another
    // file (a link to /proc/self/environ).
    if (file_.empty()) return;
    entries_.clear();
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::string text(kTableBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    parse(text);
}

std::string ActivityNames::show(const std::string& activity, const std::function<std::string(int)>& nameof)
{
    for (const auto& e : entries_) {
        if (!e.node) {
            if (activity == e.before) return e.shown;
            continue;
        }
        if (activity.size() <= e.before.size() + e.after.size() || activity.compare(0, e.before.size(), e.before) != 0 ||
            activity.compare(activity.size() - e.after.size(), e.after.size(), e.after) != 0)
            continue;
        const std::string digits = activity.substr(e.before.size(), activity.size() - e.before.size() - e.after.size());
        if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const int node = std::stoi(digits);
        std::string out = e.shown;
        replaceall(out, kNode, std::to_string(node));
        replaceall(out, kName, sanitised(nameof(node)));
        return out;
    }
    return sanitised(activity);
}

}  // namespace bbs
