#include "bbs/commands/door_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "bbs/charset/cp437.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"

namespace bbs {

namespace {

constexpr std::size_t kInfoBytes = 256;
constexpr const char* kChatInfo = "the chat door";

// The first line of DIR/NAME.txt as the sysop wrote it (UTF-8), or nothing.
std::string firstline(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st{};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[kInfoBytes];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    } else {
        logline("door text " + logpath(file) + " is not a regular file; passed over");
    }
    ::close(fd);
    auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// The sysop's UTF-8 in CP437: a character the code page lacks, a control
// character (C0, DEL, C1) and a byte that is no UTF-8 are each '?'.
std::string shown(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
        bool ok = more >= 0 && i + static_cast<std::size_t>(more) < utf8.size() + (more == 0 ? 1 : 0);
        for (int k = 1; ok && k <= more; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((cont & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(more) + 1;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += '?';
            continue;
        }
        auto byte = cp437::fromunicode(c);
        out += byte ? static_cast<char>(*byte) : '?';
    }
    return out;
}

class DoorTexts {
public:
    explicit DoorTexts(const Options& o) : options_(o) { read(); }

    void read()
    {
        texts_.clear();
        std::vector<std::string> names{kChatDoor};
        for (const auto& d : options_.doors) names.push_back(d.name);
        for (const auto& name : names) {
            std::string text;
            bool given = false;
            for (const auto& [n, t] : options_.doorinfo)
                if (n == name) {
                    text = t;
                    given = true;
                }
            if (!given) text = firstline(options_.doordir / (name + ".txt"));
            if (text.empty() && name == kChatDoor) text = kChatInfo;
            texts_[name] = shown(text);
        }
    }
    const std::string& of(const std::string& name) { return texts_[name]; }

private:
    const Options& options_;
    std::map<std::string, std::string> texts_;
};

std::string helpline(const std::string& name, const std::string& what)
{
    std::string line = name;
    line.resize(std::max<std::size_t>(line.size() + 1, 21), ' ');
    return line + what;
}

}  // namespace

std::function<void()> installdoorcommands(const Board& board)
{
    const Options& o = board.options();
    auto texts = std::make_shared<DoorTexts>(o);
    board.addcommand("doors", "doors                the doors, and what each is", [texts](const Board& b, Node& n, const std::string&) {
        std::vector<std::string> names{kChatDoor};
        for (const auto& d : b.options().doors) names.push_back(d.name);
        std::size_t width = 4;
        for (const auto& name : names) width = std::max(width, name.size());
        std::string out;
        for (const auto& name : names) {
            std::string line = name;
            line.resize(width, ' ');
            out += "  " + line + "  " + texts->of(name) + "\r\n";
        }
        b.callers().write(n.number, b.callers().shown(n.number, out));
        b.callers().showprompt(n);
    });
    for (const auto& d : o.doors)
        if (board.callers().hascommand(d.name))
            throw std::runtime_error("--door " + d.name + "=" + d.path.string() + ": '" + d.name +
                                     "' is a command at the prompt; give the door another name");
    for (const auto& d : o.doors) {
        board.addcommand(d.name, helpline(d.name, "the " + d.name + " door"), [name = d.name](const Board& b, Node& n, const std::string&) {
            if (!b.startdoor(n, name)) {
                b.callers().write(n.number, "The door could not be started.\r\n");
                b.callers().showprompt(n);
            }
        });
    }
    return [texts] {
        texts->read();
        logline("door texts read again (SIGHUP)");
    };
}

}  // namespace bbs
