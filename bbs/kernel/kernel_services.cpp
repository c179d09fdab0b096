// The kernel's services, as a door calls them: the table of the task
// kernel's functions and of the port functions, each a function of the task
// and its registers, installed once when the kernel is made. The calls are
// served in kernel.cpp, their rights checked in kernel_rights.cpp.
#include <algorithm>
#include <cstring>
#include <string>

#include "bbs/kernel/kernel.h"
#include "protocol/records.h"

namespace bbs {

using platform::farptr;
using platform::high;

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

}  // namespace bbs
