// The host's handling of the requests the chat door sends (types 1, 2, 7, 8,
// 24 and 33).
#pragma once
#include "bbs/host.h"

namespace bbs {

void installrequests(Host& host);

}  // namespace bbs
