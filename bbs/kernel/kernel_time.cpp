// The kernel's time: the waits of tasks held for a time or until one (on the
// kernel's clock, in ticks), the earliest of them as the host's alarm, and
// the answers when it fires.
#include <algorithm>
#include <chrono>

#include "bbs/kernel/kernel.h"

namespace bbs {

// Ticks are those of a clock that runs on its own, every kTickMs on the
// kernel's clock, as the PC timer's do: a wait of n ticks ends at the n-th
// tick from now, the first of which comes within one tick. So a pause of 1
// waits half a tick on average, not a whole one, and the doors that pause
// at the same time wake on the same tick, at one alarm.
void Kernel::holdfor(Task& t, std::int64_t ticks)
{
    const std::int64_t at = now();
    const std::int64_t nexttick = (at - (((at % kTickMs) + kTickMs) % kTickMs)) + kTickMs;
    t.due = nexttick + (ticks - 1) * kTickMs;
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

}  // namespace bbs
