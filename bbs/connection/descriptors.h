// The host's descriptors: every caller, door and file takes one, and the
// process has a fixed number (RLIMIT_NOFILE). The listeners stop accepting
// while only a reserve is left, so that a flood of connections never takes the
// descriptors a door start, the user base or the log needs, and so that an
// accept never fails for want of one.
#pragma once
#include <cstddef>
#include <string>

namespace bbs {

// Raises the soft limit to the hard one (the host's start); returns the limit
// now in force.
std::size_t raisedescriptorlimit();

// The limit in force now (it may be lowered from outside, by prlimit).
std::size_t descriptorlimit();

// Descriptors kept free for everything but new connections: doors take a few
// each (their channel, their output pipes, their process), and the host its
// own files. At most half the limit.
std::size_t descriptorreserve(int nodes, std::size_t limit);

// Whether a new descriptor numbered `lowest` may be kept: the kernel hands out
// the lowest free number, so every descriptor below it is in use, and one at
// or past limit - reserve means at most the reserve is left.
bool descriptorroom(int lowest, int nodes);
// The same with half a reserve more to spare: where a listener that stopped
// accepts again, so that a flood at the edge does not stop and start it (and
// log it) at every connection.
bool descriptorroomagain(int lowest, int nodes);

// The lowest free descriptor now, found by duplicating `open` (any open
// descriptor) and closing the copy at once: -1 when none is free.
int lowestfreedescriptor(int open);

}  // namespace bbs
