#include "telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {
namespace {

// Most taken at one put: a paste waits for the socket in pieces, so that
// what the client holds stays small.
constexpr std::size_t kPutMost = 65536;

}  // namespace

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
        // close may overwrite errno, so it is saved first. The socket is closed here because the
        // destructor does not run when the constructor throws.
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

std::size_t TelnetClient::put(std::string_view bytes)
{
    if (!out_.empty()) flush();
    if (!out_.empty()) return 0;
    bytes = bytes.substr(0, kPutMost);
    out_ = hostdriver::TelnetPeer::escape(bytes);
    flush();
    return bytes.size();
}

void TelnetClient::flush()
{
    std::size_t done = 0;
    while (done < out_.size()) {
        ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    // The cut may fall anywhere, even between the two halves of a doubled byte, because the tail
    // goes out next and in order.
    out_.erase(0, done);
}

std::string TelnetClient::take()
{
    std::string out;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            std::string data = telnet_.decode(std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
            out_ += terminal_.feed(data);
            out_ += telnet_.replies();
            out += data;
            continue;
        }
        if (n == 0) throw std::runtime_error("host hung up");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("recv: " + std::string(std::strerror(errno)));
        break;
    }
    // Answers are sent once the socket is drained, without waiting for the next put.
    if (!out_.empty()) flush();
    return out;
}

}  // namespace bench
