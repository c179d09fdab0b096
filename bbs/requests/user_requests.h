// The host's side of the type-28 call: a door hands the host a HostCallBlock
// by far pointer, the host answers from the user base, writes the result word
// into the block and then sets the door's completion word.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bbs/kernel/arena.h"
#include "bbs/users/userbase.h"

namespace bbs {

// Answers the call that `task` sent (the message bytes as the kernel took
// them). Every far pointer and length the call names must lie in the
// sender's own data area; a call that does not fit is refused and logged, and
// only its completion word (when that one fits) is set, so the door does not
// wait for ever; with a completion word outside, nothing at all is written.
// Returns true when the call was answered.
bool answerhostcall(Arena& arena, UserBase& users, int task, std::span<const std::uint8_t> message);

// The same call in three steps, so that the user base can be asked off the
// event loop: readhostcall checks the call (and answers what it refuses or
// does not know) and returns what is left to look up; lookuphostcall asks the
// user base (any thread); finishhostcall writes the answer.
struct PendingHostCall {
    int task = 0;
    FarPtr completion{};
    FarPtr block{};
    word second = 0;
    FarPtr data{};
    word length = 0;
    std::string search;
};
// nullopt when the call is done already; `answered` tells whether it was answered.
std::optional<PendingHostCall> readhostcall(Arena& arena, int task, std::span<const std::uint8_t> message,
                                            bool& answered);
std::optional<User> lookuphostcall(UserBase& users, const PendingHostCall& call);
void finishhostcall(Arena& arena, const PendingHostCall& call, const std::optional<User>& user);

}  // namespace bbs
