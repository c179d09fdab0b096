#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {c, s};
}

}  // namespace

Relay::Relay(int pairs)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 128);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    for (int i = 0; i < 2 * pairs; ++i) {
        auto [c, s] = loopbackpair(listener, ntohs(addr.sin_port));
        outer_.push_back(c);
        inner_.push_back(s);
    }
    ::close(listener);
    if (::pipe(wake_) != 0) throw std::runtime_error("relay pipe");
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay()
{
    ::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : outer_) ::close(fd);
    for (int fd : inner_) ::close(fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void Relay::run()
{
    std::vector<pollfd> fds;
    for (int fd : inner_) fds.push_back({fd, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    char buf[65536];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds.back().revents) return;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) continue;
            int to = inner_[i ^ 1];
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0) break;
                done += w;
            }
        }
    }
}

}  // namespace bench
