// What the host remembers of a user's terminal between calls: the answer to
// the colour question and the character set. The user base keeps it
// (bbs/install_userbase.cpp); without one nothing is remembered. The logon
// recalls and keeps it (bbs/logon/terminal_logon.h).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "bbs/charset/charset.h"

namespace bbs {

// How the chat door lays out a chat on this caller's screen: both callers'
// lines interleaved, or the screen split in the partner's part above and the
// caller's own below (for an ANSI screen of known height, at least 12 rows).
// A user who chose neither gets split where the screen can have it, lines
// elsewhere.
enum class ChatLayout { Lines, Split };

struct TerminalPrefs {
    std::optional<bool> ansi;          // the last answer to the colour question
    std::optional<Charset> charset;    // the last character set in use
    bool charsetchosen = false;        // set by the user (the charset command), not found
    std::optional<ChatLayout> layout;  // the chat layout the user chose (the layout command)
    bool operator==(const TerminalPrefs&) const = default;
};

// What is remembered of each user's terminal, by the user's name. Asked off
// the event loop: recall's `then` runs on the loop, with nothing remembered
// when the store could not be read. A store that cannot be written costs
// the remembering, never the call.
class TerminalMemory {
public:
    virtual ~TerminalMemory() = default;
    virtual void recall(const std::string& name, std::function<void(TerminalPrefs)> then) = 0;
    virtual void keep(const std::string& name, const TerminalPrefs& prefs) = 0;
};

}  // namespace bbs
