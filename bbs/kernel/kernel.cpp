#include "bbs/kernel/kernel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "protocol/records.h"

namespace bbs {

using platform::farptr;
using platform::high;

namespace {
}  // namespace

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

void Kernel::publishmail(const Task& t)
{
    auto& m = arena_.taskmirror(t.number);
    platform::publishword(m.mailbox, t.mailbox);
    platform::publishword(m.pending, static_cast<std::uint16_t>(std::min<std::size_t>(mail_.count(t.mailbox), 0xFFFF)));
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

void Kernel::install()
{
    // Codes nobody calls answer AX = 0 and change nothing.
    for (auto& f : kernelfns_) f = nullptr;
    for (auto& f : portfns_) f = nullptr;

    // taskyield, the timed yield (DX ticks at most) and the event yield. A
    // yield with nothing to answer it yet is armed at once, so it costs the
    // loop no step of its own; one that would be answered at once waits for
    // the posted step, so the others are served first. A plain yield behind
    // an empty mailbox test may be a wait with a time-out of its own: it is
    // answered by the calendar's next second at the latest (kernel.h).
    enum class Bound { Plain, Ticks, Event };
    auto yield = [this](Task& t, Registers& r, Bound bound, std::int64_t ticks) {
        t.hold = Hold::Yield;
        t.held = r;
        t.held.ax = 0;
        if (bound == Bound::Ticks) holdfor(t, ticks);
        else if (t.watchesoutput) holdfor(t, 1);  // waits for output: see interrupt()
        if (bound == Bound::Plain && t.mailidle) holduntil(t, nextcalendarsecond());
        if (!t.event && !t.worked && (ticks != 0)) {
            t.armed = true;
            return false;
        }
        t.armed = false;
        auto call = t.call;
        int n = t.number;
        post_([this, n, call] {
            Task* y = task(n);
            if (!y || y->call != call || y->hold != Hold::Yield) return;
            y->armed = true;
            if (y->event || y->worked || (y->due >= 0 && y->due <= now())) answer(*y, y->held);
        });
        return false;
    };
    kernelfns_[kFnTaskYield] = [yield](Task& t, Registers& r) { return yield(t, r, Bound::Plain, -1); };
    kernelfns_[kFnTaskYieldWithin] = [yield](Task& t, Registers& r) { return yield(t, r, Bound::Ticks, r.dx); };
    kernelfns_[kFnTaskYieldEvent] = [yield](Task& t, Registers& r) { return yield(t, r, Bound::Event, -1); };
    kernelfns_[kFnTaskPause] = [this](Task& t, Registers& r) {  // taskpause, BX ticks
        t.held = r;
        t.held.ax = 0;
        if (r.bx == 0) {
            // No tick to wait for: answered once the others have been served.
            auto call = t.call;
            int n = t.number;
            t.hold = Hold::Pause;
            post_([this, n, call] {
                Task* p = task(n);
                if (p && p->call == call && p->hold == Hold::Pause) answer(*p, p->held);
            });
            return false;
        }
        t.hold = Hold::Pause;
        holdfor(t, r.bx);
        return false;
    };
    kernelfns_[kFnMailPending] = [this](Task& t, Registers& r) {  // mailpending
        if (!mayreceive(t, r.dx)) {
            refuse(t, Refusal::Receive, "mailbox " + std::to_string(r.dx) + " is not its own to test or read");
            r.ax = 0;
            return true;
        }
        r.ax = mail_.pending(r.dx, t.number) ? 1 : 0;
        if (r.ax == 0) t.mailidle = true;
        return true;
    };
    kernelfns_[kFnMailSend] = [this](Task& t, Registers& r) { return send(t, r); };
    kernelfns_[kFnMailReceive] = [this](Task& t, Registers& r) { return receive(t, r); };
    auto locate = [this](Task& t, Registers& r) {
        FarPtr at = farptr(r.es, r.bx);
        if (!Arena::indataarea(t.number, at, 4)) {
            refuse(t, Refusal::DataArea, "task table pointer outside the task's data area");
            return false;
        }
        arena_.mem().pokefar(at, arena_.tasktable());
        return true;
    };
    kernelfns_[kFnTaskIdentify] = [locate](Task& t, Registers& r) {  // taskid; fills the task table pointer
        locate(t, r);
        r.ax = static_cast<word>(t.number);
        return true;
    };
    kernelfns_[kFnMailSender] = [](Task& t, Registers& r) {
        r.ax = t.lastsender;
        return true;
    };
    kernelfns_[kFnTaskTableLocate] = [locate](Task& t, Registers& r) {
        locate(t, r);
        r.ax = 0;
        return true;
    };

    // Ports. A port number outside the node table answers as a port without
    // a caller: output discarded, so no door spins on it.
    auto nocaller = static_cast<word>(kPortAlwaysSet | kPortRoom | kPortEmpty);
    auto status = [this, nocaller](Task& t, Registers& r) {
        if (!validport(r)) {
            r.ax = nocaller;
            return true;
        }
        Port& p = port(static_cast<sword>(r.dx));
        if (!p.room()) {
            // The door spins on this bit without yielding: hold the answer
            // until room comes, or a tick has passed.
            t.hold = Hold::Status;
            t.held = r;
            holdfor(t, 1);
            listwatcher(t);
            return false;
        }
        r.ax = p.status(t.number);
        return true;
    };
    portfns_[kPortFnSetRate] = status;
    portfns_[kPortFnStatus] = status;
    portfns_[kPortFnGetc] = [this](Task& t, Registers& r) {  // receive a byte, waiting for one
        if (!validport(r)) {
            r.ax = 0;
            return true;
        }
        Port& p = port(static_cast<sword>(r.dx));
        r.bx = 0;  // BX = 1 tells the door's transport a byte was read (channel.h)
        if (p.holder() != t.number || !p.carrier()) {
            r.ax = 0;
            return true;
        }
        if (p.hasinput()) {
            r.ax = p.getc();
            r.bx = 1;
            t.worked = true;
            t.handfrom = static_cast<sword>(r.dx);
            return true;
        }
        t.hold = Hold::Getc;
        t.held = r;
        return false;
    };
    portfns_[kPortFnOpen] = [](Task&, Registers& r) {
        r.ax = kFossilSignature;
        return true;
    };
    portfns_[kPortFnPutc] = [this](Task& t, Registers& r) {  // transmit without waiting
        if (!validport(r)) {
            t.worked = true;
            r.ax = 1;
            return true;
        }
        if (!maywriteport(t, static_cast<sword>(r.dx))) {
            r.ax = 0;
            return true;
        }
        r.ax = port(static_cast<sword>(r.dx)).putc(platform::low(r.ax)) ? 1 : 0;
        // A byte refused for want of room is no work done: a door that
        // retries after a yield then waits for the room instead of spinning.
        if (r.ax) t.worked = true;
        else watchoutput(t);
        return true;
    };
    // Transmit a block (ES:DI, CX bytes, from the task's own data area),
    // taken whole when there is room, as kept port bytes are: AX = CX; none
    // of it without room: AX = 0. One call puts the whole block in the
    // caller's output with nothing of another writer's inside it (the chat's
    // split screen places the cursor and writes there in one block).
    portfns_[kPortFnWriteBlock] = [this](Task& t, Registers& r) {
        const std::size_t n = r.cx;
        const FarPtr src = farptr(r.es, r.di);
        if (!Arena::indataarea(t.number, src, static_cast<std::uint32_t>(n))) {
            refuse(t, Refusal::DataArea, "port block of " + std::to_string(n) + " bytes outside the task's data area");
            r.ax = 0;
            return true;
        }
        if (!validport(r)) {
            t.worked = true;
            r.ax = r.cx;
            return true;
        }
        if (!maywriteport(t, static_cast<sword>(r.dx))) {
            r.ax = 0;
            return true;
        }
        Port& p = port(static_cast<sword>(r.dx));
        if (!p.room()) {
            r.ax = 0;
            watchoutput(t);
            return true;
        }
        std::vector<std::uint8_t> bytes(n);
        arena_.mem().copyout(bytes.data(), src, n);
        p.write(bytes.data(), n);
        t.worked = true;
        r.ax = r.cx;
        return true;
    };
}

// ---------------------------------------------------------------- mailboxes

bool Kernel::send(Task& t, Registers& r)
{
    word mb = r.dx;
    FarPtr src = farptr(r.ds, r.si);
    std::size_t n = r.cx;
    if (n > kMaxMessage || !Arena::indataarea(t.number, src, static_cast<std::uint32_t>(n))) {
        refuse(t, Refusal::DataArea, "message of " + std::to_string(n) + " bytes outside the task's data area");
        r.ax = 0;
        return true;
    }
    Message m;
    m.bytes.resize(n);
    arena_.mem().copyout(m.bytes.data(), src, n);
    m.sender = t.number;
    t.worked = true;
    r.ax = 1;
    if (mb == kMailboxHost || isnodemailbox(mb)) {
        // The host's requests are handled at the call, so an answer (a port
        // handed over, a completion) is in place before the door goes on.
        if (hostmail_) hostmail_(mb, m);
        return true;
    }
    if (!maysend(t, mb, m)) {
        r.ax = 0;
        return true;
    }
    if (mb == kMailboxStart) {
        // A task's next start message replaces one it posted before.
        mail_.dropunbound(t.number);
        m.boundparent = t.number;
    }
    int to = -1;
    if (const Task* o = mb == kMailboxStart ? nullptr : owner(mb); o && o->node != t.node) {
        m.charged = t.node;
        // maysend let only the ready signal of the sender's node pass as a type 1.
        if (m.bytes.size() >= 2 && m.bytes[0] == 1 && m.bytes[1] == 0) to = o->node;
    }
    mail_.post(mb, std::move(m));
    arrived(mb);
    if (to >= 0 && readysignal_) readysignal_(t.node, to);
    return true;
}

bool Kernel::receive(Task& t, Registers& r)
{
    FarPtr dst = farptr(r.ds, r.si);
    if (!Arena::indataarea(t.number, dst, r.cx)) {
        refuse(t, Refusal::DataArea, "receive buffer of " + std::to_string(r.cx) + " bytes outside the task's data area");
        r.ax = 0;
        return true;
    }
    if (!mayreceive(t, r.dx)) {
        refuse(t, Refusal::Receive, "mailbox " + std::to_string(r.dx) + " is not its own to test or read");
        r.ax = 0;
        return true;
    }
    t.hold = Hold::Receive;
    t.held = r;
    if (deliver(t)) return false;  // answered inside deliver
    return false;
}

bool Kernel::deliver(Task& t)
{
    const Registers& r = t.held;
    auto m = mail_.take(r.dx, t.number);
    if (!m) return false;
    // A task that loads a child waits for mailbox 1 to empty before it posts
    // its next start message: taking one is its event.
    if (r.dx == kMailboxStart) notifyall();
    // A child reads its door's mailbox: the count is its owner's.
    if (r.dx >= kTaskMailboxBase)
        if (const Task* owner = task(r.dx - kTaskMailboxBase); owner && owner->mailbox == r.dx) publishmail(*owner);
    std::size_t n = std::min<std::size_t>(m->bytes.size(), r.cx);
    FarPtr dst = farptr(r.ds, r.si);
    if (n) arena_.mem().copyin(dst, m->bytes.data(), n);
    // A message cut to the receiver's limit still ends in a NUL.
    if (n < m->bytes.size() && n > 0) arena_.mem().pokeb(dst + static_cast<std::uint32_t>(n - 1), 0);
    // Who sent it, for the door that must tell a partner's message from a
    // typed line with the same words (a task's mailbox is its name to doors).
    const Task* from = m->sender == kHostTask ? nullptr : task(m->sender);
    t.lastsender = from ? from->mailbox : 0;
    Registers out = r;
    out.ax = static_cast<word>(n);
    t.worked = true;
    answer(t, out);
    return true;
}

void Kernel::arrived(word mb)
{
    std::vector<int> numbers;
    for (auto& [n, t] : tasks_) numbers.push_back(n);
    for (int n : numbers) {
        Task* t = task(n);
        if (!t) continue;
        if (t->mailbox == mb) publishmail(*t);
        if (t->hold == Hold::Receive && t->held.dx == mb) {
            deliver(*t);
            continue;
        }
        if (mail_.pending(mb, n) && (t->mailbox == mb || mb == kMailboxStart || mb < kTaskMailboxBase)) mark(*t);
    }
}

bool Kernel::post(word mailbox, const void* bytes, std::size_t n, int boundtask)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return post(mailbox, std::vector<std::uint8_t>(p, p + n), boundtask);
}

bool Kernel::post(word mailbox, std::vector<std::uint8_t> bytes, int boundtask)
{
    // Answers and typed lines for a door that does not read them stop at the
    // mailbox's bound; an order to leave is never lost.
    const bool leave = bytes.size() >= 2 && bytes[0] == 8 && bytes[1] == 0;
    if (!leave && !withinbounds(mailbox, bytes.size())) return false;
    Message m;
    m.bytes = std::move(bytes);
    m.sender = kHostTask;
    m.boundtask = boundtask;
    mail_.post(mailbox, std::move(m));
    arrived(mailbox);
    return true;
}

// ------------------------------------------------------------------ events

void Kernel::mark(Task& t)
{
    t.event = true;
    if (t.hold == Hold::Yield && t.armed) answer(t, t.held);
}

void Kernel::listwatcher(Task& t)
{
    if (t.inwatchers) return;
    t.inwatchers = true;
    outputwatchers_.push_back(t.number);
}

void Kernel::watchoutput(Task& t)
{
    t.watchesoutput = true;
    listwatcher(t);
}

void Kernel::answerstatus(Task& t, Port& p)
{
    Registers r = t.held;
    r.ax = p.status(t.number);
    answer(t, r);
}

void Kernel::answergetc(Task& t, Port& p)
{
    Registers r = t.held;
    bool got = p.hasinput() && p.holder() == t.number;
    r.ax = got ? p.getc() : 0;
    r.bx = got ? 1 : 0;
    t.worked = t.worked || got;
    if (got) t.handfrom = static_cast<sword>(t.held.dx);
    answer(t, r);
}

void Kernel::portevent(int node)
{
    Port& p = port(node);
    p.publish();  // output drained, or room come
    for (auto& [n, t] : tasks_) {
        bool thisport = static_cast<sword>(t.held.dx) == node;
        if (t.hold == Hold::Status && thisport && p.room()) {
            answerstatus(t, p);
        } else if (t.hold == Hold::Getc && thisport && (p.hasinput() || !p.carrier())) {
            answergetc(t, p);
        } else if (t.node == node || t.watchesoutput) {
            mark(t);
        }
    }
}

void Kernel::portinput(int node)
{
    Port& p = port(node);
    // The port published the input itself. Only the holder sees it: nobody
    // else is woken for it.
    Task* t = task(p.holder());
    if (!t) return;
    if (t->hold == Hold::Getc && static_cast<sword>(t->held.dx) == node)
        answergetc(*t, p);
    else
        mark(*t);
}

void Kernel::portdrained(int node)
{
    Port& p = port(node);
    p.publish();
    if (outputwatchers_.empty()) return;
    // A door that waits for room (a held status, a refused byte) or for its
    // output to go is woken; a door that only has a caller on this port is not.
    std::vector<int> watchers;
    watchers.swap(outputwatchers_);
    for (int n : watchers) {
        Task* t = task(n);
        if (!t) continue;
        t->inwatchers = false;
        if (t->hold == Hold::Status && static_cast<sword>(t->held.dx) == node && p.room()) {
            answerstatus(*t, p);
        } else if (t->watchesoutput && t->hold != Hold::Status) {
            t->watchesoutput = false;
            mark(*t);
        } else if (t->hold == Hold::Status || t->watchesoutput) {
            listwatcher(*t);  // still waits: for room here, or on another port
        }
    }
}

void Kernel::carrierchanged(int node)
{
    portevent(node);
    notifyall();
}

void Kernel::notify(int number)
{
    if (Task* t = task(number)) mark(*t);
}

void Kernel::notifyall()
{
    std::vector<int> numbers;
    for (auto& [n, t] : tasks_) numbers.push_back(n);
    for (int n : numbers)
        if (Task* t = task(n)) mark(*t);
}

void Kernel::holdfor(Task& t, std::int64_t ticks)
{
    t.due = now() + ticks * kTickMs;
    if (!alarmat_ || t.due < *alarmat_) duechanged_ = true;
}

void Kernel::holduntil(Task& t, std::int64_t at)
{
    if (t.due >= 0 && t.due <= at) return;
    t.due = at;
    if (!alarmat_ || t.due < *alarmat_) duechanged_ = true;
}

// On the kernel's clock: a little after the calendar clock reads its next
// whole second, so that a door woken then reads the new second.
std::int64_t Kernel::nextcalendarsecond() const
{
    constexpr std::int64_t kPastTheSecondMs = 20;
    const std::int64_t cal = calendar_();
    const std::int64_t intosecond = ((cal % 1000) + 1000) % 1000;
    return now() + (1000 - intosecond) + kPastTheSecondMs;
}

std::optional<std::int64_t> Kernel::nextdue() const
{
    std::optional<std::int64_t> next;
    for (const auto& [n, t] : tasks_)
        if (t.due >= 0 && (t.hold == Hold::Yield || t.hold == Hold::Pause || t.hold == Hold::Status))
            if (!next || t.due < *next) next = t.due;
    return next;
}

void Kernel::setalarm(Alarm a)
{
    alarm_ = std::move(a);
    alarmat_.reset();
    rearm();
}

// Tells the host the earliest due when it differs from what it was told. A
// call answered early (by its event) leaves the alarm as it is: it fires
// once for nothing and is then set for the next, which costs less than
// re-arming the host's timer at every such answer.
void Kernel::rearm()
{
    duechanged_ = false;
    auto next = nextdue();
    if (next == alarmat_) return;
    alarmat_ = next;
    if (alarm_) alarm_(next);
}

void Kernel::expire()
{
    const std::int64_t at = now();
    std::vector<int> numbers;
    for (auto& [n, t] : tasks_) numbers.push_back(n);
    for (int n : numbers) {
        Task* t = task(n);
        if (!t || t->due < 0 || t->due > at) continue;
        switch (t->hold) {
        case Hold::Yield:
            // Not yet armed: the posted arm step answers it.
            if (t->armed) answer(*t, t->held);
            break;
        case Hold::Pause:
            answer(*t, t->held);
            break;
        case Hold::Status: {
            Registers r = t->held;
            bool valid = static_cast<sword>(r.dx) >= 0 && static_cast<sword>(r.dx) < nodecount();
            r.ax = valid ? port(static_cast<sword>(r.dx)).status(t->number) : 0;
            answer(*t, r);
            // No room yet: it will try again, so room wakes it.
            if ((r.ax & kPortRoom) == 0) watchoutput(*t);
            break;
        }
        default:
            break;
        }
    }
    alarmat_.reset();
    rearm();
}

// Doors watch each other through the node table; a change there is an event
// for every task. The arena tells of it where it is written (by the host, or
// by a door's store), and the tasks are told once the writer's step is done,
// once for however many fields it changed.
void Kernel::nodetablechanged()
{
    if (nodechangeposted_) return;
    nodechangeposted_ = true;
    post_([this] {
        nodechangeposted_ = false;
        notifyall();
    });
}

}  // namespace bbs
