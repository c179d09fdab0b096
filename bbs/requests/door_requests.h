// The host's handling of the requests the chat door sends (types 1, 2, 7, 8,
// 24 and 33).
#pragma once
#include "bbs/requests/dispatch.h"

namespace bbs {

void installrequests(RequestDispatch& requests);

}  // namespace bbs
