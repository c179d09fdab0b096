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

// Each character as it reaches the partner's screen: in the writer's colour,
// and back to the colour the partner's screen rests in.
inline std::string coloured(const std::string& text, const std::string& writer, const std::string& reader)
{
    std::string s;
    for (char c : text)
        s += writer + c + reader;
    return s;
}

// What comes after the first `marker` in everything the caller received.
inline std::string after(const TelnetCaller& t, const std::string& marker)
{
    const auto at = t.data().find(marker);
    return at == std::string::npos ? std::string() : t.data().substr(at + marker.size());
}

}  // namespace chattest
