/*
 * Writes lines stamped with the local time to standard error, as given, and offers a separate
 * escape for text a caller chose.
 */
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

std::string logsafe(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        // Unsigned, so the shift gives an index from 0 to 15: byte 0xE9 becomes \xe9 by digits 14
        // and 9.
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

}  // namespace bbs
