// The SSH listener (--ssh ADDR:PORT): the listener (bbs/connection/listener.h)
// accepts on the host's loop; each connection it keeps goes through its key
// exchange and sign-in here, and is attached to the lowest free node once its
// shell is granted (Callers::attach), like a telnet caller. Until it logs on
// it is in the address gate's pending pool, which may drop it for a newer
// caller. The host key is loaded or made when the listener is built, and the
// algorithms offered are set (bbs/ssh/ssh_algorithms.h).
#pragma once
#include <libssh/server.h>

#include "bbs/asio.h"
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bbs/connection/reception.h"
#include "bbs/connection/listener.h"
#include "bbs/ssh/ssh_connection.h"
#include "bbs/ssh/ssh_hostkey.h"

namespace bbs {

// What follows "SSH-2.0-" in the version line the host sends.
inline constexpr const char* kSshBanner = "orvane";

class SshListener {
public:
    struct Setup {
        std::filesystem::path datadir;   // where the host key is, or is made
        std::chrono::seconds logontime{120};  // a connection's time to its shell (the logon's limit)
        SignIn* signin = nullptr;         // the user base's password check, or none
    };
    // Loads the host key from the data directory, or makes one. Throws
    // std::runtime_error with the reason when it can do neither.
    SshListener(asio::io_context& io, Reception& reception, Setup setup);
    ~SshListener();
    SshListener(const SshListener&) = delete;
    SshListener& operator=(const SshListener&) = delete;

    // Binds and starts accepting; returns the real endpoint. Throws
    // std::runtime_error "cannot listen on ADDR:PORT: why".
    asio::ip::tcp::endpoint listen(const std::string& address, unsigned short port)
    {
        return listener_.listen(address, port);
    }
    void close() { listener_.close(); }
    const HostKey& hostkey() const { return key_; }
    Listener& listener() { return listener_; }

private:
    void take(asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass);
    void shell(SshConnection& c);
    void gone(SshConnection* c, const std::string& why);

    asio::io_context& io_;
    Reception& reception_;
    Setup setup_;
    HostKey key_;
    ssh_bind bind_ = nullptr;
    Listener listener_;
    struct Pending {
        std::unique_ptr<SshConnection> conn;
        AddressGate::Pass admission;   // its place in its address's count, handed to the node
    };
    std::map<SshConnection*, Pending> pending_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bbs
