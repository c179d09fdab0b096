// Enter arrives as CR LF or CR NUL from telnet clients and as CR or CR LF
// from SSH clients; the host's line input wants one CR for one Enter, also
// when the pair is split across two reads.
#pragma once
#include <cstddef>
#include <string>

namespace bbs {

class EnterKey {
public:
    // The bytes with the LF or NUL after each CR left out.
    std::string fold(const char* p, std::size_t n)
    {
        std::string out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (lastcr_ && (c == '\n' || c == '\0')) {
                lastcr_ = false;
                continue;
            }
            lastcr_ = c == '\r';
            out += c;
        }
        return out;
    }

private:
    bool lastcr_ = false;
};

}  // namespace bbs
