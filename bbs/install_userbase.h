// The parts of the host beyond its core that deal with users and child
// tasks: the user base (passwords at logon, the user base call), the service
// requests and the child-task kernel functions.
#pragma once
#include "bbs/host.h"

namespace bbs {

// Opens the user base in the data directory (created when missing).
void installuserbase(Host& host);

}  // namespace bbs
