// Descriptors sent along with a frame (SCM_RIGHTS): how the host hands each
// door the shared arena's memfd and the memfd of its own data area with its
// welcome.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <span>

namespace platform {

inline constexpr std::size_t kFdsMost = 4;   // descriptors one frame carries at most

// Sends `n` bytes and the descriptors `fds` (at most kFdsMost) as one frame;
// the bytes sent, or -1 with errno.
ssize_t sendwithfds(int socket, const void* data, std::size_t n, std::span<const int> fds);
inline ssize_t sendwithfd(int socket, const void* data, std::size_t n, int fd)
{
    return sendwithfds(socket, data, n, std::span<const int>(&fd, 1));
}

// Receives one frame of at most `n` bytes and up to `fds.size()` descriptors
// sent with it, in order (close-on-exec); `count` is how many came. Any beyond
// `fds.size()` are closed and make `truncated` true, as does a frame or
// control data that did not fit. The bytes, 0 on a closed channel, or -1 with errno.
ssize_t receivewithfds(int socket, void* data, std::size_t n, std::span<int> fds, std::size_t& count, bool& truncated);
// One descriptor (`fd` is -1 when none came).
ssize_t receivewithfd(int socket, void* data, std::size_t n, int& fd, bool& truncated);

}  // namespace platform
