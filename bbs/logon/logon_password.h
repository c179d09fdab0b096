// Passwords at logon, checked against the user base.
#pragma once
#include <memory>

#include "bbs/sessions/board.h"
#include "bbs/users/sign_in.h"

namespace bbs {

void installpasswords(const Board& board, std::shared_ptr<SignIn> signin, HashCost cost);

}  // namespace bbs
