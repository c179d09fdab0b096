// The sandbox's seccomp filter (see sandbox_filter.cpp for what it refuses).
#pragma once
#include <cstdint>
#include <vector>

namespace bbs {

// The filter as the kernel's program (an array of struct sock_filter), made
// by libseccomp; `allowptrace` leaves ptrace allowed (sanitizer builds).
// Throws std::runtime_error when libseccomp fails.
std::vector<std::uint8_t> buildfilter(bool allowptrace);

}  // namespace bbs
