// What is remembered of a user's terminal, as the logon and the prompt's
// commands recall and keep it (in the user base, through TerminalMemory).
#pragma once
#include <functional>

#include "bbs/sessions/board.h"
#include "bbs/terminal/terminal_prefs.h"

namespace bbs {

// The logon's part, once the user's name is claimed: recalls what is
// remembered of the user's terminal, settles the character set, then goes
// on with `then` (not when the caller left meanwhile).
void recallterminal(const Board& board, Node& n, std::function<void()> then);
// The colour question's default: the remembered answer, else by the terminal
// type (no for a dumb terminal).
bool colourdefault(const Node& n);
// Keeps what the logon settled of the terminal, for a caller who is not
// asked the colour question (a browser's terminal takes ANSI).
void keepterminal(const Board& board, Node& n);
// Keeps the caller's answer to the colour question.
void keepcolour(const Board& board, Node& n, bool ansi);
// Keeps the character set the caller chose (the charset command).
void keepcharset(const Board& board, Node& n, Charset c);
// Keeps the chat layout the caller chose (the layout command) and puts it in
// the node's user record, where the chat door reads it.
void keeplayout(const Board& board, Node& n, ChatLayout layout);

}  // namespace bbs
