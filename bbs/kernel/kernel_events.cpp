// What wakes a task: the node ports' events (input, room, drained output, a
// caller come or gone), a notice to one task or all, and a change of the
// node table; a task held in a wait for one of them is answered at once.
#include <vector>

#include "bbs/kernel/kernel.h"

namespace bbs {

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
