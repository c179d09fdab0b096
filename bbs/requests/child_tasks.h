// Child tasks: the kernel functions a door's loadtask calls (0Dh begin,
// 0Fh load the program ES:BX names, 0Eh end, 13h the child's number).
#pragma once
#include "bbs/requests/request_context.h"

namespace bbs {

void installchildtasks(RequestContext& ctx);

}  // namespace bbs
