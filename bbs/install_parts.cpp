// Everything the host is made of beyond its core, installed once at start.
// Further parts add their installer here.
#include "bbs/commands/commands.h"
#include "bbs/commands/door_commands.h"
#include "bbs/commands/keys_command.h"
#include "bbs/commands/layout_command.h"
#include "bbs/commands/terminal_commands.h"
#include "bbs/host.h"
#include "bbs/log/log.h"
#include "bbs/logon/logon.h"
#include "bbs/requests/child_tasks.h"
#include "bbs/requests/door_requests.h"
#include "bbs/install_userbase.h"

namespace bbs {

void installparts(Host& host)
{
    installlogon(host.board());
    // One table of activity names for `who` and `nodes`, read at start and
    // again at SIGHUP.
    auto activities = std::make_shared<ActivityNames>(host.options().doordir / kActivitiesFile);
    host.addreload([activities] {
        activities->read();
        logline("activity names read again (SIGHUP)");
    });
    installcommands(host.board(), activities);
    installrequests(host.requests());
    installchildtasks(host.requests().context());
    installuserbase(host, activities);
    installterminalcommands(host.board());
    installlayoutcommand(host.board());
    installkeyscommand(host.board());
    // Last: a door's name is checked against every other command.
    host.addreload(installdoorcommands(host.board()));
}

}  // namespace bbs
