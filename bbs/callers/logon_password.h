// Passwords at logon, checked against the user base.
#pragma once
#include <memory>

#include "bbs/host.h"
#include "bbs/callers/sign_in.h"

namespace bbs {

void installpasswords(Host& host, std::shared_ptr<SignIn> signin, HashCost cost);

}  // namespace bbs
