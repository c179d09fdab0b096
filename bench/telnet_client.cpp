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
namespace {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_NAWS = 31;
}  // namespace

TelnetClient::TelnetClient(const std::string& host, std::uint16_t port, std::uint16_t width) : width_(width)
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

void TelnetClient::send(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == IAC) out.push_back(c);
    }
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

void TelnetClient::reply(std::uint8_t verb, std::uint8_t option)
{
    std::string r;
    auto put = [&](std::uint8_t a, std::uint8_t b) { r += char(IAC); r += char(a); r += char(b); };
    bool agree = option == OPT_BINARY || option == OPT_ECHO || option == OPT_SGA || option == OPT_NAWS;
    if (verb == DO) {
        put(agree && option != OPT_ECHO ? WILL : WONT, option);
        if (option == OPT_NAWS) {
            r += char(IAC); r += char(SB); r += char(OPT_NAWS);
            r += char(width_ >> 8); r += char(width_ & 0xFF); r += char(0); r += char(24);
            r += char(IAC); r += char(SE);
        }
    } else if (verb == WILL) {
        put(agree ? DO : DONT, option);
    }
    if (!r.empty()) ::send(fd_, r.data(), r.size(), MSG_NOSIGNAL);
}

std::string TelnetClient::decode(const std::uint8_t* data, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = data[i];
        switch (state_) {
        case 0:
            if (b == IAC) state_ = 1; else out.push_back(char(b));
            break;
        case 1:
            if (b == IAC) { out.push_back(char(b)); state_ = 0; }
            else if (b == DO || b == DONT || b == WILL || b == WONT) { verb_ = b; state_ = 2; }
            else if (b == SB) state_ = 3;
            else state_ = 0;
            break;
        case 2:
            reply(verb_, b);
            state_ = 0;
            break;
        case 3:  // inside a subnegotiation until IAC SE
            if (b == IAC) state_ = 4;
            break;
        case 4:
            state_ = b == SE ? 0 : 3;
            break;
        }
    }
    return out;
}

std::string TelnetClient::drain()
{
    std::string out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out += decode(buf, static_cast<std::size_t>(n));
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
