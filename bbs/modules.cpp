// Everything the host is made of beyond its core, installed once at start.
// Further modules add their installer here.
#include "bbs/host.h"
#include "bbs/user_modules.h"

namespace bbs {

void installmodules(Host& host)
{
    installlogon(host);
    installcommands(host);
    installrequests(host);
    installusermodules(host);
    installterminal(host);
    installlayout(host);
}

}  // namespace bbs
