// The door processes the host runs, one TaskProcess per task of the kernel:
// started, told to leave and killed when they stay past their grace, and
// forgotten once reaped. Doors knows tasks, not nodes or callers; what the end
// of a task means for its node is the host's, told through onended().
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bbs/kernel/kernel.h"
#include "bbs/asio.h"
#include "bbs/clock.h"
#include "bbs/sandbox/sandbox.h"
#include "bbs/sandbox/sandbox_launcher.h"
#include "bbs/tasks/taskprocess.h"
#include "protocol/records.h"

namespace bbs {

class Doors {
public:
    using OnEnd = std::function<void(int status, const std::string& how)>;
    using OnEnded = std::function<void(int task, int status, const std::string& how)>;

    // The graces (after an order to leave, after a closed channel) run on `clock`.
    Doors(asio::io_context& io, Clock& clock, Kernel& kernel, Arena& arena, std::filesystem::path doordir,
          std::chrono::milliseconds grace);
    ~Doors();
    Doors(const Doors&) = delete;
    Doors& operator=(const Doors&) = delete;

    // From now on each door starts in a sandbox of its own made per `plan`
    // (probed already), and each child task in its door's; without one, as
    // a plain process.
    // Each door's sandbox is made off the event loop, by a launcher thread
    // of the Doors' own (sandbox_launcher.h).
    void sandbox(std::unique_ptr<SandboxPlan> plan);
    const SandboxPlan* sandboxplan() const { return plan_.get(); }

    // Called for every task that ended, after its own `onend`.
    void onended(OnEnded f) { onended_ = std::move(f); }

    // Starts `program` as a task on `node` (a child: `parent` is the loading
    // task). Returns the task number, 0 (logged) when it cannot start. A
    // sandboxed task's start goes on after that, off the loop; one that
    // then fails is logged ("cannot start ..."), told to whenstarted(), and
    // ends as "could not be started" (onend and onended).
    int spawn(const std::filesystem::path& program, int node, int parent, OnEnd onend = {});
    // `f` is called once the task's start has ended ("" when it runs, else
    // why not): at once when it already has.
    void whenstarted(int task, std::function<void(const std::string& error)> f);
    // The start message for `task`, on mailbox 1 for it alone.
    void poststart(int task, const StartupMessage& m);
    // An order to leave (type 8) to the mailbox the task reads (a child: its
    // door's), and a kill once the grace has passed. A task still starting
    // is called off instead: it never runs.
    void leave(int task);
    void leaveall();
    void kill(int task);
    // From now on the grace is at most `most` (the host is shutting down).
    void shorten(std::chrono::milliseconds most) { grace_ = std::min(grace_, most); }
    std::chrono::milliseconds grace() const { return grace_; }

    bool running(int task) const { return processes_.count(task) != 0; }
    bool empty() const { return processes_.empty(); }
    // For the host's figures: processes running now (doors and their child
    // tasks), and started since the host began.
    std::size_t count() const { return processes_.size(); }
    std::uint64_t started() const { return started_; }
    pid_t pid(int task) const;

private:
    void ended(int task, int status, const std::string& how);
    void started(int task, const std::filesystem::path& program, const std::string& error);

    asio::io_context& io_;
    Clock& clock_;
    Kernel& kernel_;
    Arena& arena_;
    std::filesystem::path doordir_;
    std::chrono::milliseconds grace_;
    std::map<int, std::unique_ptr<TaskProcess>> processes_;
    std::map<int, OnEnd> onend_;
    std::map<int, std::unique_ptr<Timer>> killers_;
    OnEnded onended_;
    std::unique_ptr<SandboxPlan> plan_;
    std::unique_ptr<SandboxLauncher> launcher_;
    std::map<int, std::function<void(const std::string&)>> whenstarted_;
    std::uint64_t started_ = 0;
};

}  // namespace bbs
