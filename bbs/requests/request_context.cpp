#include "bbs/requests/request_context.h"

#include "bbs/log/log.h"

namespace bbs {

void RequestContext::refuse(const Request& r, const std::string& why)
{
    if (!refused_.insert({r.sender, r.type()}).second) return;
    logline((r.node >= 0 ? nodename(r.node) + ": " : std::string()) + "refused request type " +
            std::to_string(r.type()) + " from task " + std::to_string(r.sender) + ": " + why +
            " (further ones of this type from the task are not logged)");
}

void RequestContext::doorlog(const Request& r, const std::string& kind, const std::string& line)
{
    DoorLines& d = doorlines_[{r.sender, kind}];
    d.node = r.node;
    if (d.logged < kDoorLogLines) {
        ++d.logged;
        logline(line);
    } else {
        ++d.left;
    }
}

void RequestContext::taskended(int task)
{
    std::erase_if(refused_, [task](const auto& e) { return e.first == task; });
    for (auto it = doorlines_.lower_bound({task, std::string()}); it != doorlines_.end() && it->first.first == task;) {
        if (it->second.left > 0)
            logline((it->second.node >= 0 ? nodename(it->second.node) + ": " : std::string()) +
                    std::to_string(it->second.left) + " more '" + it->first.second + "' lines of task " +
                    std::to_string(task) + " left out");
        it = doorlines_.erase(it);
    }
}

}  // namespace bbs
