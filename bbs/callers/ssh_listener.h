// The SSH listener (--ssh ADDR:PORT): accepts TCP connections on the host's
// loop, keeps each through its key exchange and sign-in, and attaches it to
// the lowest free node once its shell is granted (Callers::attach), like a
// telnet caller. The host key is loaded or made when the listener is built.
#pragma once
#include <libssh/server.h>

#include "bbs/net.h"
#include <map>
#include <memory>
#include <string>

#include "bbs/host.h"
#include "bbs/callers/ssh_connection.h"
#include "bbs/callers/ssh_hostkey.h"

namespace bbs {

// Connections still in their key exchange or sign-in; more are turned away
// (each is a few kilobytes and, for a moment, a password check).
inline constexpr std::size_t kSshPendingMax = 32;

class SshListener {
public:
    // Loads the host key from the host's data directory, or makes one.
    // Throws std::runtime_error with the reason when it can do neither.
    explicit SshListener(Host& host);
    ~SshListener();
    SshListener(const SshListener&) = delete;
    SshListener& operator=(const SshListener&) = delete;

    // Binds and starts accepting; returns the real endpoint. Throws
    // boost::system::system_error when the address cannot be bound.
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port);
    const HostKey& hostkey() const { return key_; }

private:
    void accept();
    void connected(asio::ip::tcp::socket s);
    void shell(SshConnection& c);
    void gone(SshConnection* c, const std::string& why);

    Host& host_;
    HostKey key_;
    ssh_bind bind_ = nullptr;
    asio::ip::tcp::acceptor acceptor_;
    struct Pending {
        std::unique_ptr<SshConnection> conn;
        AddressGate::Pass admission;   // its place in its address's count, handed to the node
    };
    std::map<SshConnection*, Pending> pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
