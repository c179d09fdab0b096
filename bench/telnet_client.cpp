#include "telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

TelnetClient::TelnetClient(const std::string& host, std::uint16_t port, std::uint16_t width)
    : telnet_({.width = width})
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd_);
        throw std::runtime_error("connect: " + std::string(std::strerror(e)));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TelnetClient::~TelnetClient()
{
    if (fd_ >= 0) ::close(fd_);
}

void TelnetClient::send(std::string_view bytes) { sendall(testsupport::TelnetPeer::escape(bytes)); }

void TelnetClient::sendall(const std::string& out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string TelnetClient::drain()
{
    std::string out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            std::string data = telnet_.decode(std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
            sendall(terminal_.feed(data));
            if (std::string answers = telnet_.replies(); !answers.empty()) sendall(answers);
            out += data;
            continue;
        }
        if (n == 0) throw std::runtime_error("host hung up");
        if (errno == EINTR) continue;
        break;
    }
    seen_ += out;
    return out;
}

void TelnetClient::expect(std::string_view text, std::chrono::milliseconds within)
{
    auto deadline = Clock::now() + within;
    for (;;) {
        drain();
        if (seen_.find(text) != std::string::npos) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw std::runtime_error("timed out waiting for \"" + std::string(text) + "\"; saw: " + seen_.substr(seen_.size() > 300 ? seen_.size() - 300 : 0));
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace bench
