#include "bbs/requests/request_context.h"

#include "bbs/log/log.h"
#include "bbs/sessions/callers.h"

namespace bbs {

int DoorCallers::nodecount() const { return callers_.nodecount(); }
bool DoorCallers::online(int node) const { return callers_.online(node); }
bool DoorCallers::connected(int node) const { return callers_.connected(node); }
int DoorCallers::doorof(int node) const { return callers_.doorof(node); }
std::string DoorCallers::terminaltype(int node) const { return callers_.terminaltype(node); }
void DoorCallers::write(int node, std::string_view bytes) const { callers_.write(node, bytes); }
void DoorCallers::showtext(int node, std::string_view doortext, bool interjected) const
{
    callers_.showtext(node, doortext, interjected);
}
void DoorCallers::notify(int node, const std::string& text) const { callers_.notify(node, text); }
void DoorCallers::handport(int node, int task) const { callers_.handport(node, task); }
bool DoorCallers::takeportback(int node, int task) const { return callers_.takeportback(node, task); }
void DoorCallers::allownotices(int node) const { callers_.allownotices(node); }
void DoorCallers::holdnotices(int node) const { callers_.holdnotices(node); }
void DoorCallers::resignalafter(int node, int task) const { callers_.resignalafter(node, task); }
void DoorCallers::whendrained(int node, int task, std::function<void()> done) const
{
    callers_.whendrained(node, task, std::move(done));
}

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
