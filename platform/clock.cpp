// The clock seam: real calendar time unless a test has installed its own.
#include "platform/clock.h"

#include <ctime>
#include <utility>

namespace platform {

namespace {
std::function<std::int32_t()>& installedclock()
{
    static std::function<std::int32_t()> clock;
    return clock;
}
}  // namespace

std::int32_t timeofday()
{
    if (const auto& clock = installedclock())
        return clock();
    return static_cast<std::int32_t>(std::time(nullptr));
}

void setclock(std::function<std::int32_t()> clock) { installedclock() = std::move(clock); }

}  // namespace platform
