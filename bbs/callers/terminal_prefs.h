// What the host remembers of a user's terminal between calls: the answer to
// the colour question and the character set. The user base keeps it
// (bbs/user_modules.cpp); without one nothing is remembered.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "bbs/callers/terminal_keys.h"

namespace bbs {

// How the chat door lays out a chat on this caller's screen: both callers'
// lines interleaved, or the screen split in the partner's part above and the
// caller's own below (for an ANSI screen of known height, at least 12 rows).
enum class ChatLayout { Lines, Split };

struct TerminalPrefs {
    std::optional<bool> ansi;          // the last answer to the colour question
    std::optional<Charset> charset;    // the last character set in use
    bool charsetchosen = false;        // set by the user (the charset command), not found
    ChatLayout layout = ChatLayout::Lines;  // the chat layout the user chose (the layout command)
    bool operator==(const TerminalPrefs&) const = default;
};

// Asked off the event loop: `then` runs on the loop, with nothing
// remembered when the store could not be read. A store that cannot be
// written costs the remembering, never the call.
class TerminalMemory {
public:
    virtual ~TerminalMemory() = default;
    virtual void load(const std::string& name, std::function<void(TerminalPrefs)> then) = 0;
    virtual void save(const std::string& name, const TerminalPrefs& prefs) = 0;
};

class Host;
struct Node;

// The logon's part, once the user's name is claimed: recalls what is
// remembered of the user's terminal, settles the character set, then goes
// on with `then` (not when the caller left meanwhile).
void recallterminal(Host& host, Node& n, std::function<void()> then);
// The colour question's default: the remembered answer, else by the terminal
// type (no for a dumb terminal).
bool colourdefault(const Node& n);
// Keeps the caller's answer to the colour question.
void keepcolour(Host& host, Node& n, bool ansi);
// Keeps the character set the caller chose (the charset command).
void keepcharset(Host& host, Node& n, Charset c);
// Keeps the chat layout the caller chose (the layout command) and puts it in
// the node's user record, where the chat door reads it.
void keeplayout(Host& host, Node& n, ChatLayout layout);

// The layout prompt command.
void installlayout(Host& host);

// The charset prompt command.
void installterminal(Host& host);

}  // namespace bbs
