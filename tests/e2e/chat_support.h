// Steps of a caller's visit to the chat door on the running host, shared by
// the chat's end-to-end tests.
#pragma once
#include "tests/e2e/e2e.h"

#include <string>
#include <vector>

namespace chattest {

inline const std::string kQuestion = "Do you want to be disturbed with logons, .pages, and .sends? (y/N)";
inline const std::string kChoose = "With whom will you be Chatting (or 'quit') ?";
inline const std::string kPromptAgain = "\r\nPress Enter for list.\r\n" + kChoose;
inline const std::string kMagenta = "\x1b[1;35m";
inline const std::string kCyan = "\x1b[1;36m";

// From the host's prompt into the door, up to the question for a partner.
inline void enterdoor(TelnetCaller& t, char disturb = 'n')
{
    t.line("chat");
    t.expect(kQuestion);
    t.keys(std::string(1, disturb));
    t.expect(kChoose);
}

// Two callers at the prompt enter the door side by side, as two callers who
// come at once do: both doors start, ask and are answered together, and
// both wait at the question for a partner.
inline void enterdoors(TelnetCaller& a, TelnetCaller& b, char adisturb = 'n', char bdisturb = 'n')
{
    a.line("chat");
    b.line("chat");
    a.expect(kQuestion);
    b.expect(kQuestion);
    a.keys(std::string(1, adisturb));
    b.keys(std::string(1, bdisturb));
    a.expect(kChoose);
    b.expect(kChoose);
}

// An empty answer: what the door lists before it asks again.
inline std::string list(TelnetCaller& t)
{
    t.line("");
    return t.expect(kChoose);
}

// Waits until the door on `node` holds its port for the chat (its second
// hand-over: the first was for the disturb question), so typed keys reach the
// door and not the host's line input (HostProcess runs the host with
// --trace-ports, which logs each hand-over).
inline void waitchat(HostProcess& host, int node)
{
    EXPECT_TRUE(host.waitlog("node " + std::to_string(node) + ": port to the door", 10s, 2)) << host.log();
}

// Brings `a` on node 0 and `b` on node 1, both at the prompt, into a chat
// with each other: both enter the door, each names the other, is told the
// other is ready, and the doors hold their ports for the chat.
inline void intochat(HostProcess& host, TelnetCaller& a, const std::string& aname, TelnetCaller& b,
                     const std::string& bname)
{
    enterdoors(b, a);
    a.line(bname);
    b.line(aname);
    a.expect(bname + " is ready! - ESC aborts\r\n");
    b.expect(aname + " is ready! - ESC aborts\r\n");
    waitchat(host, 0);
    waitchat(host, 1);
}

// Characters typed together (one write of the caller's) as they reach the
// partner's screen: in the writer's colour, and back to the colour the
// partner's screen rests in after the last. The door switches into the
// colour and back for each character, but its writes of one frame reach the
// host's terminal layer as one, which leaves out a switch back that the next
// character's colour overrides, and then that colour, which the pen has.
inline std::string coloured(const std::string& text, const std::string& writer, const std::string& reader)
{
    return text.empty() ? std::string() : writer + text + reader;
}

// Where `bytes` from `at` begin with `text` typed key by key at the writer's
// side as it reaches the partner, whichever keys came in one write: each
// character in the writer's colour (switched into before it, unless the
// character before it did not switch back), the switch back behind it there
// or left out, the switch back after the last. The end of the match, or npos.
inline std::size_t colouredat(const std::string& bytes, std::size_t at, const std::string& text, const std::string& writer,
                              const std::string& reader)
{
    bool inwriters = false;   // the pen is the writer's colour
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes.compare(at, writer.size(), writer) == 0) at += writer.size();
        else if (!inwriters) return std::string::npos;
        if (at >= bytes.size() || bytes[at] != text[i]) return std::string::npos;
        ++at;
        inwriters = bytes.compare(at, reader.size(), reader) != 0;
        if (!inwriters) at += reader.size();
    }
    return inwriters ? std::string::npos : at;
}

// Waits for `text` as colouredat() reads it, after the caller's last match,
// and moves the match past it; for keys that may come apart (a browser's,
// which sends a key a message).
inline void expectcoloured(TelnetCaller& t, const std::string& text, const std::string& writer, const std::string& reader)
{
    std::string found;
    const bool seen = t.until([&](const std::string&) {
        const std::string rest = t.rest();
        for (std::size_t at = rest.find(writer); at != std::string::npos; at = rest.find(writer, at + 1)) {
            const std::size_t end = colouredat(rest, at, text, writer, reader);
            if (end != std::string::npos) {
                found = rest.substr(at, end - at);
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(seen) << "\"" << text << "\" in its colours did not come; after the last match came:\n\"" << t.rest() << "\"";
    if (seen) t.expect(found);
}

// What comes after the first `marker` in everything the caller received.
inline std::string after(const TelnetCaller& t, const std::string& marker)
{
    const auto at = t.data().find(marker);
    return at == std::string::npos ? std::string() : t.data().substr(at + marker.size());
}

}  // namespace chattest
