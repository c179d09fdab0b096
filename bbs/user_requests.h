// The host's side of the type-28 call: a door hands the host a HostCallBlock
// by far pointer, the host answers from the user base, writes the result word
// into the block and then sets the door's completion word.
#pragma once
#include <cstdint>
#include <span>

#include "bbs/arena.h"
#include "bbs/userbase.h"

namespace bbs {

// Answers the call that `task` sent (the message bytes as the kernel took
// them). Every far pointer and length the call names must lie in the
// sender's own data area; a call that does not fit is refused and logged, and
// only its completion word (when that one fits) is set, so the door does not
// wait for ever; with a completion word outside, nothing at all is written.
// Returns true when the call was answered.
bool answerhostcall(Arena& arena, UserBase& users, int task, std::span<const std::uint8_t> message);

}  // namespace bbs
