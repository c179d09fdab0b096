// The keys command at the main prompt: the SSH public keys the caller holds
// to sign in without a password (bbs/users/public_key.h), listed, added from
// a pasted line, removed.
#pragma once
#include "bbs/sessions/board.h"

namespace bbs {

void installkeyscommand(const Board& board);

}  // namespace bbs
