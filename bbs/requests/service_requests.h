// The host's services to any door (request types 5, 9, 12 to 15,
// 18 to 20, 22, 23, 25 and 28 to 32).
#pragma once
#include <memory>

#include "bbs/requests/dispatch.h"
#include "bbs/users/user_service.h"

namespace bbs {

void installservicerequests(RequestDispatch& requests, std::shared_ptr<UserService> users);

}  // namespace bbs
