#include "bbs/tasks/doors.h"

#include <algorithm>

#include "bbs/log/log.h"

namespace bbs {

Doors::Doors(asio::io_context& io, Clock& clock, Kernel& kernel, Arena& arena, std::filesystem::path doordir,
             std::chrono::milliseconds grace)
    : io_(io), clock_(clock), kernel_(kernel), arena_(arena), doordir_(std::move(doordir)), grace_(grace)
{
}

Doors::~Doors()
{
    // The processes first (each ends its own), then the launcher, whose
    // thread is the parent whose end would kill every sandbox at once.
    processes_.clear();
    launcher_.reset();
}

void Doors::sandbox(std::unique_ptr<SandboxPlan> plan)
{
    plan_ = std::move(plan);
    if (plan_ && !launcher_) launcher_ = std::make_unique<SandboxLauncher>(io_);
}

int Doors::spawn(const std::filesystem::path& program, int node, int parent, OnEnd onend)
{
    if (!kernel_.roomfortask(node)) {
        logline("cannot start " + program.string() + ": node " + std::to_string(node) + " already runs " +
                std::to_string(kTasksPerNode) + " tasks");
        return 0;
    }
    int t = kernel_.createtask(node, parent, nullptr);
    if (t == 0) {
        logline("cannot start " + program.string() + ": the task table is full");
        return 0;
    }
    int datafd = -1;
    try {
        datafd = arena_.attachdata(t);
    } catch (const std::exception& e) {
        kernel_.endtask(t);
        logline("cannot start " + program.string() + ": " + e.what());
        return 0;
    }
    auto p = std::make_unique<TaskProcess>(io_, clock_, arena_.fd(), datafd, Arena::dataseg(t));
    if (plan_) {
        // A child runs in its door's sandbox; a door in one of its own.
        auto up = parent != 0 ? processes_.find(parent) : processes_.end();
        if (up != processes_.end() && up->second->sandbox())
            p->setsandbox(up->second->sandbox());
        else
            p->sandboxwith(&planfor(*plan_, program), launcher_.get());   // its program's data area
    }
    p->oninterrupt([this, t](std::uint8_t v, std::uint8_t flags, const Registers& r) {
        return kernel_.interrupt(t, v, r, flags);
    });
    p->onportwrite([this, t](word port, const std::uint8_t* b, std::size_t n) { kernel_.portwrite(t, port, b, n); });
    p->onstore([this, t](std::uint32_t at, const std::uint8_t* b, std::size_t n) { return kernel_.checkedstore(t, at, b, n); });
    p->setmirrors(Arena::portmirroraddress(), static_cast<std::uint16_t>(arena_.nodecount()), static_cast<std::uint16_t>(t),
                  Arena::taskmirroraddress(t));
    p->onexit([this, t](int status, const std::string& how) { ended(t, status, how); });
    // What a door prints goes to the sysop's log, a line at a time.
    const std::string who = node >= 0 ? nodename(node) : "task " + std::to_string(t);
    p->onoutput([who](const std::string& line) { logline(who + " door: " + line); });
    p->setgrace(grace_);
    p->onstarted([this, t, program](const std::string& error) { started(t, program, error); });
    p->onbroken([t](const std::string& why) {
        logline("task " + std::to_string(t) + ": " + why + "; its channel is closed and the task ended");
    });
    std::string error;
    if (!p->start(program, doordir_, error)) {
        arena_.detachdata(t);
        kernel_.endtask(t);
        logline("cannot start " + program.string() + ": " + error);
        return 0;
    }
    kernel_.setlink(t, p.get());
    if (!p->starting()) ++started_;
    processes_[t] = std::move(p);
    if (onend) onend_[t] = std::move(onend);
    return t;
}

void Doors::whenstarted(int task, std::function<void(const std::string& error)> f)
{
    auto it = processes_.find(task);
    if (it == processes_.end() || !it->second->starting()) {
        f({});
        return;
    }
    whenstarted_[task] = std::move(f);
}

void Doors::started(int task, const std::filesystem::path& program, const std::string& error)
{
    std::function<void(const std::string&)> f;
    if (auto it = whenstarted_.find(task); it != whenstarted_.end()) {
        f = std::move(it->second);
        whenstarted_.erase(it);
    }
    if (error.empty()) {
        ++started_;
        if (f) f({});
        return;
    }
    logline("cannot start " + program.string() + ": " + error);
    if (f) f(error);
    // Nothing of it ran: its end is that it could not start (127, as a
    // program that cannot be run).
    ended(task, 127, "could not be started");
}

pid_t Doors::pid(int task) const
{
    auto it = processes_.find(task);
    return it == processes_.end() ? -1 : it->second->pid();
}

void Doors::poststart(int task, const StartupMessage& m)
{
    // Each start message is bound to its task, which alone sees it, so none
    // waits for another (nor for what a door left on mailbox 1).
    if (kernel_.task(task)) kernel_.post(kMailboxStart, &m, sizeof m, task);
}

void Doors::leave(int task)
{
    Task* t = kernel_.task(task);
    if (!t) return;
    if (auto it = processes_.find(task); it != processes_.end() && it->second->starting()) {
        it->second->kill();
        return;
    }
    std::uint8_t m[4] = {kTypeLeave, 0, static_cast<std::uint8_t>(t->node < 0 ? 0 : t->node), 0};
    // One order for each task that reads the mailbox: a door and the child it
    // waits for share one, and whichever takes an order ends.
    kernel_.post(t->reads ? t->reads : t->mailbox, m, sizeof m);
    if (killers_.count(task)) return;
    auto timer = std::make_unique<Timer>(clock_);
    timer->expires_after(grace_);
    timer->async_wait([this, task](const error_code& ec) {
        if (ec) return;
        if (processes_.count(task)) {
            logline("task " + std::to_string(task) + ": did not end after the order to leave; killed");
            kill(task);
        }
    });
    killers_[task] = std::move(timer);
}

void Doors::leaveall()
{
    std::vector<int> tasks;
    for (const auto& [task, p] : processes_) tasks.push_back(task);
    for (int task : tasks) leave(task);
}

void Doors::kill(int task)
{
    auto it = processes_.find(task);
    if (it != processes_.end()) it->second->kill();
}

void Doors::ended(int task, int status, const std::string& how)
{
    kernel_.endtask(task);
    arena_.detachdata(task);
    killers_.erase(task);
    whenstarted_.erase(task);
    // The process object is still on the stack of its own callback.
    auto it = processes_.find(task);
    if (it != processes_.end()) {
        auto p = std::shared_ptr<TaskProcess>(std::move(it->second));
        processes_.erase(it);
        asio::post(io_, [p] {});
    }
    auto cb = onend_.find(task);
    if (cb != onend_.end()) {
        auto f = std::move(cb->second);
        onend_.erase(cb);
        f(status, how);
    }
    if (onended_) onended_(task, status, how);
}

}  // namespace bbs
