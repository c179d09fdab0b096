// What the host remembers of a user's terminal between calls: the answer to
// the colour question and the character set. The user base keeps it
// (bbs/user_modules.cpp); without one nothing is remembered.
#pragma once
#include <optional>
#include <string>

#include "bbs/terminal_keys.h"

namespace bbs {

struct TerminalPrefs {
    std::optional<bool> ansi;          // the last answer to the colour question
    std::optional<Charset> charset;    // the last character set in use
    bool charsetchosen = false;        // set by the user (the charset command), not found
};

class TerminalMemory {
public:
    virtual ~TerminalMemory() = default;
    virtual TerminalPrefs load(const std::string& name) = 0;
    virtual void saveansi(const std::string& name, bool ansi) = 0;
    virtual void savecharset(const std::string& name, Charset charset, bool chosen) = 0;
};

class Host;
struct Node;

// The logon's part: the colour question's default (the remembered answer,
// else by the terminal type: no for a dumb terminal), keeping the answer,
// and the character set once the user is known.
bool colourdefault(Host& host, Node& n);
void remembercolour(Host& host, Node& n, bool ansi);
void applycharset(Host& host, Node& n);

// The charset prompt command.
void installterminal(Host& host);

}  // namespace bbs
