// The task kernel's core: its making, the task table, and the cycle of a
// call (a door's interrupt served, held or answered, the keys handed with an
// answer). The services it dispatches to are in kernel_services.cpp, the
// mailboxes in kernel_mail.cpp, what wakes a held task in kernel_events.cpp,
// the timed waits in kernel_time.cpp, the rights in kernel_rights.cpp.
#include "bbs/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "protocol/records.h"

namespace bbs {

using platform::farptr;
using platform::high;

Kernel::Kernel(Arena& arena, Poster post)
    : arena_(arena), post_(std::move(post)), ports_(static_cast<std::size_t>(arena.nodecount())),
      nodetasks_(static_cast<std::size_t>(arena.nodecount()), 0),
      clock_([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      calendar_([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      })
{
    for (std::size_t n = 0; n < ports_.size(); ++n) ports_[n].setmirror(&arena_.portmirror(static_cast<int>(n)));
    arena_.onnodechange([this] { nodetablechanged(); });
    install();
}

void Kernel::portwrite(int number, word port, const std::uint8_t* bytes, std::size_t n)
{
    Task* t = task(number);
    if (!t) return;
    if (port & platform::kRunReturnsInput) {
        returnkeys(*t, static_cast<word>(port & ~platform::kRunReturnsInput), n);
        return;
    }
    t->worked = true;
    if (static_cast<sword>(port) < 0 || static_cast<sword>(port) >= nodecount()) return;
    if (!maywriteport(*t, static_cast<sword>(port))) return;
    // The door saw room when it kept these; they are taken whole, as the
    // one-byte calls they stand for would have been.
    this->port(port).write(bytes, n);
}

// ------------------------------------------------------------------ tasks

int Kernel::createtask(int node, int parent, TaskLink* link)
{
    if (!roomfortask(node)) return 0;
    for (int i = 1; i <= kMaxTasks; ++i) {
        int n = (lasttask_ + i - 1) % kMaxTasks + 1;
        if (tasks_.count(n)) continue;
        lasttask_ = n;
        Task t;
        t.number = n;
        t.node = node;
        t.parent = parent;
        t.mailbox = taskmailbox(n);
        t.link = link;
        tasks_.emplace(n, t);
        if (node >= 0 && node < nodecount()) ++nodetasks_[static_cast<std::size_t>(node)];
        mail_.drop(t.mailbox);
        publishmail(t);
        arena_.mem().fill(farptr(Arena::dataseg(n), 0), 0, kDataAreaSize);
        arena_.settaskstate(n, kTaskRunning);
        return n;
    }
    return 0;
}

void Kernel::setlink(int task, TaskLink* link)
{
    if (auto* t = this->task(task)) t->link = link;
}

Task* Kernel::task(int number)
{
    auto it = tasks_.find(number);
    return it == tasks_.end() ? nullptr : &it->second;
}

void Kernel::endtask(int number)
{
    auto it = tasks_.find(number);
    if (it == tasks_.end()) return;
    word mb = it->second.mailbox;
    const int node = it->second.node;
    if (node >= 0 && node < nodecount()) --nodetasks_[static_cast<std::size_t>(node)];
    tasks_.erase(it);
    mail_.drop(mb);
    mail_.dropstart(number);
    for (auto& p : ports_)
        if (p.holder() == number) p.setholder(0);
    arena_.settaskstate(number, kTaskEnded);
    // The mark may be what a parent waits on; nothing else watches a task's end.
    notifyall();
}

// ------------------------------------------------------------------ calls

bool Kernel::interrupt(int number, std::uint8_t vector, const Registers& in, std::uint8_t flags)
{
    Task* t = task(number);
    if (!t) return false;
    if (t->hold != Hold::None) return false;
    // Keys handed over and not given back have been read: work, as reads are.
    if (t->handed >= 0) {
        if (!t->handedkeys.empty()) t->worked = true;
        t->handed = -1;
        t->handedkeys.clear();
        t->handedback = false;
    }
    // A door that looked for input after its last work and found none is
    // waiting, whatever it wrote before.
    if (flags & platform::kFramePolledIdle) t->worked = false;
    if (flags & platform::kFrameMailIdle) t->mailidle = true;
    if (flags & platform::kFrameWatchesOutput) {
        watchoutput(*t);
        // The door saw output not yet sent, in the mirror, before this frame
        // came: it may have drained meanwhile, and its event is past. With
        // nothing left to send anywhere it is told now; else the drain wakes
        // it, or a tick at the latest (the port it saw may be one that drained).
        const bool pending = std::any_of(ports_.begin(), ports_.end(), [](const Port& p) { return !p.outputempty(); });
        if (!pending) t->event = true;
    }
    ++t->call;
    t->hold = Hold::Busy;
    Registers regs = in;
    if (dispatch(*t, vector, regs)) answer(*t, regs);
    if (duechanged_) rearm();
    return true;
}

void Kernel::answer(Task& t, const Registers& regs)
{
    const bool yield = t.hold == Hold::Yield;
    if (yield) {
        t.event = false;
        t.worked = false;
        t.watchesoutput = false;
        t.mailidle = false;
    }
    const int readfrom = t.handfrom;
    t.handfrom = -1;
    t.hold = Hold::None;
    t.armed = false;
    t.due = -1;
    if (!t.link) return;
    // The answer to a yield of a door waiting for keys, or to a read that gave
    // one, carries the keys waiting, so the door reads them without more
    // round trips.
    if ((yield || readfrom >= 0) && t.link->carrieskeys()) {
        for (std::size_t n = 0; n < ports_.size(); ++n) {
            Port& p = ports_[n];
            if (readfrom >= 0 && static_cast<int>(n) != readfrom) continue;
            if (p.holder() != t.number || !p.carrier() || !p.hasinput()) continue;
            t.handed = static_cast<int>(n);
            t.handedback = false;
            t.handedkeys.clear();
            p.take(t.handedkeys, platform::kHandoverMost);
            t.link->replywithkeys(regs, static_cast<word>(n), t.handedkeys.data(), t.handedkeys.size());
            return;
        }
    }
    t.link->reply(regs);
}

void Kernel::returnkeys(Task& t, word port, std::size_t n)
{
    // Only keys this task was handed come back, the last ones it was handed,
    // once, whatever the frame says.
    if (t.handed < 0 || t.handed != static_cast<sword>(port) || t.handedback || n > t.handedkeys.size()) {
        refuse(t, Refusal::Input, "input given back that it was not handed");
        return;
    }
    Port& p = ports_[static_cast<std::size_t>(t.handed)];
    for (std::size_t i = 0; i < n; ++i) {
        p.unget(t.handedkeys.back());
        t.handedkeys.pop_back();
    }
    t.handedback = true;
}

bool Kernel::dispatch(Task& t, std::uint8_t vector, Registers& regs)
{
    std::uint8_t code = high(regs.ax);
    switch (vector) {
    case platform::kDosVector:
        if (code == kFnPresence) {
            regs.ax = kPresentAnswer;
            regs.bx = static_cast<word>(t.number);
        } else {
            regs.ax = 0;
        }
        return true;
    case platform::kKernelVector:
        if (kernelfns_[code]) return kernelfns_[code](t, regs);
        regs.ax = 0;
        return true;
    case platform::kPortVector:
        if (portfns_[code]) return portfns_[code](t, regs);
        regs.ax = 0;
        return true;
    default:
        regs.ax = 0;
        return true;
    }
}

void Kernel::refuse(Task& t, Refusal kind, const std::string& why)
{
    // Once per task and kind: a door that repeats a refused call in a loop
    // must not flood the sysop's log.
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    if (t.refused & bit) return;
    t.refused |= bit;
    if (log_) log_("task " + std::to_string(t.number) + ": refused: " + why + " (further ones of this kind are not logged)");
}

bool Kernel::validport(const Registers& r) const
{
    auto port = static_cast<sword>(r.dx);
    return port >= 0 && port < nodecount();
}

}  // namespace bbs
