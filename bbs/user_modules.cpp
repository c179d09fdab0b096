#include "bbs/user_modules.h"

#include <memory>

#include "bbs/child_tasks.h"
#include "bbs/further_requests.h"
#include "bbs/logon_password.h"
#include "bbs/userbase.h"

namespace bbs {

void installusermodules(Host& host)
{
    auto users = std::make_shared<UserBase>(host.options().datadir);
    installpasswords(host, users, host.options().passwordcost);
    installfurtherrequests(host, users);
    installchildtasks(host);
}

}  // namespace bbs
