// One descriptor sent along with a frame (SCM_RIGHTS): how the host hands
// each door the shared arena's memfd with its welcome.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace platform {

// Sends `n` bytes and `fd` as one frame; the bytes sent, or -1 with errno.
ssize_t sendwithfd(int socket, const void* data, std::size_t n, int fd);

// Receives one frame of at most `n` bytes and the descriptor sent with it
// (`fd` is -1 when none came; it is close-on-exec). `truncated` tells whether
// the frame or its control data did not fit. The bytes, 0 on a closed
// channel, or -1 with errno.
ssize_t receivewithfd(int socket, void* data, std::size_t n, int& fd, bool& truncated);

}  // namespace platform
