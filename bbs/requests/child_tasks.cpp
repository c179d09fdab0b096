// A door loads a child task in four calls: 0Dh, then (after posting its own
// start message on mailbox 1) 0Fh with the program's name, 0Eh, and 13h until
// it answers the child's number. The child runs on the parent's node and
// attaches with the start message its parent posted, which the kernel binds
// to it. Only a plain name of an executable file in the door directory loads.
#include "bbs/requests/child_tasks.h"

#include "bbs/asio.h"
#include <chrono>
#include <map>
#include <memory>

#include "bbs/kernel/arena.h"
#include "bbs/kernel/kernel.h"
#include "bbs/log/log.h"
#include "bbs/options.h"
#include "bbs/tasks/child_program.h"
#include "bbs/tasks/doors.h"

namespace bbs {

namespace {

using platform::farptr;

constexpr auto kOrphanCheck = std::chrono::seconds(1);

class ChildTasks : public std::enable_shared_from_this<ChildTasks> {
public:
    explicit ChildTasks(RequestContext& ctx) : ctx_(ctx), watch_(ctx.io()) {}

    bool begin(Task& t, Registers& r)
    {
        loaded_[t.number] = 0;
        r.ax = 0;
        return true;
    }

    bool load(Task& t, Registers& r)
    {
        r.ax = 0;
        int parent = t.number;
        int node = t.node;
        std::string name;
        if (!programname(parent, farptr(r.es, r.bx), name)) return true;
        auto path = childprogram(ctx_.options().doordir, name);
        if (!path) {
            logline("task " + std::to_string(parent) + ": cannot load '" + logsafe(name) +
                    "': no such program in the door directory");
            return true;
        }
        std::weak_ptr<ChildTasks> weak = weak_from_this();
        int child = ctx_.doors().spawn(*path, node, parent, [weak, parent, name](int, const std::string& how) {
            logline("task " + std::to_string(parent) + ": child " + name + " ended, " + how);
            if (auto self = weak.lock()) self->ended();
        });
        if (child == 0) return true;
        // The child attaches with its parent's start message, so it reads the
        // mailbox its parent reads: an order to leave must go there.
        if (Task* c = ctx_.kernel().task(child)) {
            const Task* p = ctx_.kernel().task(parent);
            c->reads = p ? (p->reads ? p->reads : p->mailbox) : 0;
        }
        ctx_.kernel().mailboxes().bindchild(parent, child);
        loaded_[parent] = child;
        children_[child] = parent;
        logline("task " + std::to_string(parent) + ": loads " + name + " as task " + std::to_string(child) +
                " (word " + std::to_string(r.cx) + ")");
        watch();
        r.ax = kLoaded;
        return true;
    }

    bool end(Task& t, Registers& r)
    {
        // A load that did not happen leaves the parent's start message
        // behind; nobody will take it.
        if (loaded_[t.number] == 0) ctx_.kernel().mailboxes().dropunbound(t.number);
        r.ax = 0;
        return true;
    }

    bool number(Task& t, Registers& r)
    {
        auto it = loaded_.find(t.number);
        r.ax = it == loaded_.end() ? 0 : static_cast<word>(it->second);
        return true;
    }

private:
    // The name ES:BX points at: it must lie in the loading task's data area.
    bool programname(int task, FarPtr at, std::string& name)
    {
        if (!Arena::indataarea(task, at, 1)) {
            logline("task " + std::to_string(task) + ": program name outside the task's data area");
            return false;
        }
        std::uint32_t end = Arena::dataseg(task) * 16u + kDataAreaSize;
        std::size_t room = std::min<std::size_t>(end - platform::linear(at), kProgramNameMax + 1);
        name = ctx_.arena().mem().peekstr(at, room);
        if (name.size() > kProgramNameMax) {
            logline("task " + std::to_string(task) + ": program name too long");
            return false;
        }
        return true;
    }

    // Forgets what belonged to tasks that are gone.
    void ended()
    {
        std::erase_if(children_, [this](const auto& e) { return !ctx_.kernel().task(e.first); });
        std::erase_if(loaded_, [this](const auto& e) { return !ctx_.kernel().task(e.first); });
    }

    // A child whose parent has gone is told to leave (and killed if it stays).
    void watch()
    {
        if (watching_) return;
        watching_ = true;
        std::weak_ptr<ChildTasks> weak = weak_from_this();
        watch_.expires_after(kOrphanCheck);
        watch_.async_wait([weak](const error_code& ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            self->watching_ = false;
            self->orphans();
        });
    }

    void orphans()
    {
        for (auto it = children_.begin(); it != children_.end();) {
            auto [child, parent] = *it;
            if (!ctx_.kernel().task(child)) {
                it = children_.erase(it);
            } else if (!ctx_.kernel().task(parent)) {
                logline("task " + std::to_string(child) + ": its parent task " + std::to_string(parent) +
                        " has ended; told to leave");
                ctx_.doors().leave(child);
                it = children_.erase(it);
            } else {
                ++it;
            }
        }
        if (!children_.empty()) watch();
    }

    RequestContext& ctx_;
    std::map<int, int> loaded_;     // loading task -> the child it loaded last (0: none yet)
    std::map<int, int> children_;   // running child -> its parent
    asio::steady_timer watch_;
    bool watching_ = false;
};

}  // namespace

void installchildtasks(RequestContext& ctx)
{
    auto tasks = std::make_shared<ChildTasks>(ctx);
    auto& k = ctx.kernel();
    k.setkernelfunction(kFnTaskLoadBegin, [tasks](Task& t, Registers& r) { return tasks->begin(t, r); });
    k.setkernelfunction(kFnTaskLoad, [tasks](Task& t, Registers& r) { return tasks->load(t, r); });
    k.setkernelfunction(kFnTaskLoadEnd, [tasks](Task& t, Registers& r) { return tasks->end(t, r); });
    k.setkernelfunction(kFnTaskLoaded, [tasks](Task& t, Registers& r) { return tasks->number(t, r); });
}

}  // namespace bbs
