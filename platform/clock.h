// The time of day in whole seconds, behind one seam so tests move time
// instead of waiting.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// Calendar time in whole seconds (what the door's time-outs count in).
std::int32_t timeofday();

// Tests install their own clock; an empty function restores the real one.
void setclock(std::function<std::int32_t()> clock);

}  // namespace platform
