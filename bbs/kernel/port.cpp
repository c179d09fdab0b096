#include "bbs/kernel/port.h"

#include <algorithm>

namespace bbs {

word Port::status(int task) const
{
    word s = kPortAlwaysSet;
    if (room()) s |= kPortRoom;
    if (outputempty()) s |= kPortEmpty;
    if (carrier()) s |= kPortCarrier;
    if (task != 0 && task == holder_ && !input_.empty()) s |= kPortDataReady;
    return s;
}

bool Port::input(std::uint8_t b)
{
    if (input_.size() >= kPortInputBound) {
        full_ = true;
        return false;
    }
    input_.push_back(b);
    publish();
    return true;
}

std::size_t Port::input(const std::uint8_t* bytes, std::size_t n)
{
    const std::size_t room = input_.size() < kPortInputBound ? kPortInputBound - input_.size() : 0;
    const std::size_t taken = std::min(n, room);
    input_.insert(input_.end(), bytes, bytes + taken);
    if (taken < n) full_ = true;
    if (taken) publish();
    return taken;
}

std::size_t Port::take(std::vector<std::uint8_t>& out, std::size_t most)
{
    const std::size_t n = std::min(most, input_.size());
    out.insert(out.end(), input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) return 0;
    publish();
    // With the bound of 4096, a refused sender is told at 2048 bytes or fewer, not after each byte
    // taken.
    if (input_.size() <= kPortInputBound / 2) roomagain();
    return n;
}

std::uint8_t Port::getc()
{
    // Call only when hasinput() is true: front() of an empty deque is undefined.
    std::uint8_t b = input_.front();
    input_.pop_front();
    publish();
    if (input_.size() <= kPortInputBound / 2) roomagain();
    return b;
}

void Port::roomagain()
{
    if (!full_) return;
    // Cleared before the callback, so input() called from inside it can mark the queue full again.
    full_ = false;
    if (onroom_) onroom_();
}

bool Port::putc(std::uint8_t b)
{
    if (!sink_) return true;
    if (!room()) return false;
    Change change(*this);  // the connection tells of its queue's growth too
    sink_->write(&b, 1);
    return true;
}

}  // namespace bbs
