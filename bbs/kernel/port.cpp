#include "bbs/kernel/port.h"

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

std::uint8_t Port::getc()
{
    std::uint8_t b = input_.front();
    input_.pop_front();
    publish();
    if (input_.size() <= kPortInputBound / 2) roomagain();
    return b;
}

void Port::roomagain()
{
    if (!full_) return;
    full_ = false;
    if (onroom_) onroom_();
}

bool Port::putc(std::uint8_t b)
{
    if (!sink_) return true;
    if (!room()) return false;
    sink_->write(&b, 1);
    publish();
    return true;
}

}  // namespace bbs
