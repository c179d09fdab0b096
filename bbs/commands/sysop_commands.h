// The sysop's commands at the main prompt (listed in help only for sysops;
// for anyone else they are unknown commands and do nothing):
//   nodes                every node: its caller, address, transport, what it
//                        does and since when
//   hangup N             ends node N's call ("The sysop has ended your call.");
//                        its door is told to leave as at any hang-up
//   broadcast TEXT       a notice to every other caller (kept for one in a door
//                        until the door lets notices in)
//   lock NAME, unlock NAME  a locked user cannot log on by any transport; one
//                        on now stays until hung up
//   ban ADDRESS[/BITS], unban ADDRESS[/BITS], bans
//                        addresses turned away at connect (bbs/connection/ban_list.h)
//   registration open|closed  whether new names may register
// and, for every caller, `password`: the old password, then the new one
// twice, with the rules of a registration. Each change is kept in the user
// base and logged with who made it.
#pragma once
#include <functional>
#include <memory>

#include "bbs/commands/commands_activity.h"
#include "bbs/sessions/board.h"

namespace bbs {

class SignIn;

// `nodes` shows what each caller does through `activities` (the board's one table).
void installsysopcommands(const Board& board, std::shared_ptr<SignIn> signin, std::shared_ptr<ActivityNames> activities);
void installpasswordcommand(const Board& board, std::shared_ptr<SignIn> signin);

}  // namespace bbs
