// The doors at the main prompt: `chat` starts the chat door (--door PATH),
// each --door NAME=PATH is started by typing NAME, and `doors` lists them, a
// line each: --door-info NAME=TEXT, else the first line of NAME.txt in the
// door directory (read at the start and again at SIGHUP), else nothing.
//
// NAME.txt is the sysop's file, but it lies where doors may write: it is
// opened without following a symbolic link and without waiting (a FIFO put
// there does not hold the host), taken only when it is a regular file, read
// at most 256 bytes far, and shown as UTF-8 in CP437 with every control byte
// as '?'. A door's name may not be a prompt command's: the start fails.
#pragma once
#include <functional>

#include "bbs/sessions/board.h"

namespace bbs {

// Installs the door commands (after every other command, whose names it
// checks); throws std::runtime_error naming a door whose name is a command.
// Returns what reads the doors' NAME.txt files again.
std::function<void()> installdoorcommands(const Board& board);

}  // namespace bbs
