// Passwords at logon, checked against the user base.
#pragma once
#include <memory>

#include "bbs/host.h"
#include "bbs/password.h"
#include "bbs/userbase.h"

namespace bbs {

void installpasswords(Host& host, std::shared_ptr<UserBase> users, HashCost cost);

}  // namespace bbs
