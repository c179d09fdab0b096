/*
 * Moves a frame of bytes together with open descriptors across a Unix socket, the descriptors
 * travelling as one SCM_RIGHTS control message beside the data. Sending builds that message only
 * when there is something to pass; receiving walks the control messages, hands out descriptors in
 * arrival order and closes the surplus. Both sides size their control buffer by the same limit and
 * retry calls that a signal interrupted.
 */
#include "platform/fdpassing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

ssize_t sendwithfds(int socket, const void* data, std::size_t n, std::span<const int> fds)
{
    iovec iov{const_cast<void*>(data), n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFdsMost)] = {};
    const std::size_t count = std::min(fds.size(), kFdsMost);
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        // CMSG_SPACE counts the padding after the payload and CMSG_LEN does not; on 64-bit Linux
        // one descriptor gives 24 and 20.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
    }
    ssize_t sent;
    do {
        // With MSG_NOSIGNAL a vanished peer shows up as -1 with EPIPE instead of a SIGPIPE that
        // would kill the process.
        sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t receivewithfds(int socket, void* data, std::size_t n, std::span<int> fds, std::size_t& count, bool& truncated)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFdsMost)] = {};
    iovec iov{data, n};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // Set before the error return, so a failed call also leaves no stale count or descriptor
    // behind.
    count = 0;
    std::fill(fds.begin(), fds.end(), -1);
    truncated = got >= 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    if (got < 0)
        return got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0))
            continue;
        // The length includes the header: on 64-bit Linux 24 - 16 = 8 bytes, which is two
        // descriptors.
        const std::size_t here = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < here; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < fds.size()) {
                fds[count++] = fd;
            } else {
                ::close(fd);   // more than asked for: none may linger unseen
                truncated = true;
            }
        }
    }
    return got;
}

ssize_t receivewithfd(int socket, void* data, std::size_t n, int& fd, bool& truncated)
{
    std::size_t count = 0;
    return receivewithfds(socket, data, n, std::span<int>(&fd, 1), count, truncated);
}

}  // namespace platform
