// The parts of the host beyond its core that deal with users: the user base
// (passwords at logon, the user base call), the sysop's commands and the
// service requests.
#pragma once
#include <memory>

#include "bbs/commands/commands_activity.h"
#include "bbs/host.h"

namespace bbs {

// Opens the user base in the data directory (created when missing).
void installuserbase(Host& host, std::shared_ptr<ActivityNames> activities);

}  // namespace bbs
