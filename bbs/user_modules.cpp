#include "bbs/user_modules.h"

#include <chrono>
#include <memory>

#include "bbs/child_tasks.h"
#include "bbs/further_requests.h"
#include "bbs/logon_password.h"
#include "bbs/sign_in.h"
#include "bbs/user_service.h"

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
