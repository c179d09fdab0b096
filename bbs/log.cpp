#include "bbs/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace bbs {

void logline(std::string_view text)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    std::string line = std::string(stamp) + " " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace bbs
