#include "bbs/user_modules.h"

#include <chrono>
#include <memory>

#include "bbs/requests/child_tasks.h"
#include "bbs/requests/further_requests.h"
#include "bbs/callers/logon_password.h"
#include "bbs/callers/sign_in.h"
#include "bbs/users/user_service.h"

namespace bbs {

void installusermodules(Host& host)
{
    const Options& o = host.options();
    auto users = std::make_shared<UserService>(host.io(), o.datadir);
    auto signin = std::make_shared<SignIn>(host.io(), users, std::chrono::milliseconds(o.faildelayms),
                                           std::chrono::milliseconds(o.faildelaymaxms), o.passwordcost);
    host.setsignin(signin);
    installpasswords(host, signin, o.passwordcost);
    installfurtherrequests(host, users);
    installchildtasks(host);
}

}  // namespace bbs
