/*
 * Forwards bytes between pairs of loopback TCP sockets in a forked child. The constructor makes
 * two connections per pair, keeps the connecting ends as RelayEnd objects and leaves the accepted
 * ends to the child, whose epoll loop copies between neighbours in that list. The parent goes on
 * only after the child has written one byte to a pipe. Shutdown starts from the outer ends: once
 * they are closed, the child reads end of file on each of its own, exits and is reaped.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <stdexcept>

namespace bench {
namespace {

// One TCP connection over loopback: returns {client end, server end}.
std::pair<int, int> loopbackpair(int listener, std::uint16_t port)
{
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("relay connect");
    // The kernel completes the connect from the listener's backlog, so one thread can connect
    // first and accept afterwards without waiting on itself.
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) throw std::runtime_error("relay accept");
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {c, s};
}

// The relay process: blocks in epoll until a side has bytes, copies them
// whole to the other side, and ends when the benchmark has closed every end.
// It says on `ready` when it is set up, so that its start is not counted in
// a measured window.
[[noreturn]] void relay(const std::vector<int>& inner, int ready)
{
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, inner[i], &ev);
    }
    ssize_t said;
    do {
        said = ::write(ready, "", 1);
    } while (said < 0 && errno == EINTR);
    ::close(ready);
    std::size_t open = inner.size();
    static char buf[65536];
    epoll_event events[64];
    while (open > 0) {
        int n = ::epoll_wait(ep, events, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int e = 0; e < n; ++e) {
            std::size_t i = events[e].data.u64;
            // epoll is level-triggered here and reports the socket again while bytes remain, so
            // one read per event is enough and a busy side cannot keep the others from their turn.
            ssize_t got = ::recv(inner[i], buf, sizeof buf, MSG_DONTWAIT);
            // A finished end must leave the epoll set, or its end of file would be reported on
            // every wait and the loop would spin. Only this end is counted off; its partner is
            // retired by its own event.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                ::epoll_ctl(ep, EPOLL_CTL_DEL, inner[i], nullptr);
                --open;
                continue;
            }
            if (got < 0) continue;
            // The two ends of a pair are neighbours in the list, so flipping the lowest bit of the
            // index finds the partner: 4 gives 5, and 5 gives 4.
            int to = inner[i ^ 1];
            for (ssize_t done = 0; done < got;) {
                // The inner sockets are blocking, so this waits when the partner's buffer is full.
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the process.
                ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(got - done), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += w;
            }
        }
    }
    ::_exit(0);
}

}  // namespace

RelayEnd::~RelayEnd() { ::close(fd_); }

// Returns how many bytes the kernel took, which may be fewer than given, or 0 when the send buffer
// is full. The rest is not kept here, so the caller has to offer it again.
std::size_t RelayEnd::put(std::string_view bytes)
{
    for (;;) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw std::runtime_error("relay send: " + std::string(std::strerror(errno)));
    }
}

// Reads until the socket would block. An empty result means that nothing has come yet; the end of
// the connection is an exception.
std::string RelayEnd::take()
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) throw std::runtime_error("the relay closed");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return out;
        throw std::runtime_error("relay recv: " + std::string(std::strerror(errno)));
    }
}

Relay::Relay(int pairs)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the kernel picks a free one, and getsockname writes it back into
    // `addr` for the connects below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("relay listen");
    std::vector<int> inner;
    for (int i = 0; i < 2 * pairs; ++i) {
        auto [c, s] = loopbackpair(listener, ntohs(addr.sin_port));
        outer_.push_back(std::make_unique<RelayEnd>(c));
        inner.push_back(s);
    }
    ::close(listener);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("relay pipe");
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("relay fork");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call. If it died
        // earlier, getppid already names another process, and the child leaves by itself.
        if (::getppid() != parent) ::_exit(0);
        ::setsid();
        // Only the relay's own ends stay open here, so a caller socket the
        // benchmark closes is closed for the host too.
        long most = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < most && fd < 65536; ++fd)
            if (fd != ready[1] && std::find(inner.begin(), inner.end(), fd) == inner.end()) ::close(fd);
        relay(inner, ready[1]);
    }
    // The child has its own copies. If the parent kept these open, the outer ends would not see
    // the connection close when the child ends.
    for (int fd : inner) ::close(fd);
    ::close(ready[1]);
    char byte;
    ssize_t got;
    do {
        got = ::read(ready[0], &byte, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    // The parent has closed its write end, so a child that dies before reporting makes the read
    // return 0 instead of blocking.
    if (got != 1) throw std::runtime_error("the relay did not start");
}

Relay::~Relay()
{
    // This has to come before waitpid: the child leaves its loop when the outer ends close, so
    // waiting first would block both processes.
    outer_.clear();
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
}

}  // namespace bench
