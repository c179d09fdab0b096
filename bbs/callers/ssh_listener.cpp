#include "bbs/callers/ssh_listener.h"

#include <stdexcept>
#include <variant>

#include "bbs/log/log.h"

namespace bbs {

SshListener::SshListener(Host& host) : host_(host), key_(loadhostkey(host.options().datadir)), acceptor_(host.io())
{
    bind_ = ssh_bind_new();
    if (!bind_) throw std::runtime_error("ssh: cannot make the listener");
    bool noconfig = false;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &noconfig);
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key_.path.c_str()) != SSH_OK) {
        std::string why = ssh_get_error(bind_);
        ssh_bind_free(bind_);
        throw std::runtime_error("ssh host key " + key_.path.string() + ": " + why);
    }
    logline("ssh host key " + key_.path.string() + (key_.made ? " (made now)" : "") + ": ED25519 " + key_.fingerprint);
}

SshListener::~SshListener()
{
    *alive_ = false;
    pending_.clear();
    if (bind_) ssh_bind_free(bind_);
}

asio::ip::tcp::endpoint SshListener::listen(const std::string& address, unsigned short port)
{
    asio::ip::tcp::endpoint ep(asio::ip::make_address(address), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    accept();
    return acceptor_.local_endpoint();
}

void SshListener::accept()
{
    acceptor_.async_accept([this](const error_code& ec, asio::ip::tcp::socket s) {
        if (ec) {
            if (ec != asio::error::operation_aborted && acceptor_.is_open()) accept();
            return;
        }
        connected(std::move(s));
        if (acceptor_.is_open()) accept();
    });
}

void SshListener::connected(asio::ip::tcp::socket s)
{
    error_code ec;
    auto ep = s.remote_endpoint(ec);
    std::string peer = ec ? "unknown" : ep.address().to_string() + ":" + std::to_string(ep.port());
    if (ec || host_.stopping() || pending_.size() >= kSshPendingMax) {
        logline("ssh connect from " + peer + ": turned away (" +
                (host_.stopping() ? std::string("shutting down") : "too many sign-ins at once") + ")");
        s.close(ec);
        return;
    }
    // The same count per address as telnet callers (SSH has no place for a
    // text before its own handshake: the connection is just closed).
    auto admitted = host_.callers().gate().admit(ep.address());
    if (auto* refusal = std::get_if<std::string>(&admitted)) {
        logline("ssh connect from " + peer + ": refused: " + *refusal);
        s.close(ec);
        return;
    }
    logline("ssh connect from " + peer);
    SshConnection::Setup setup;
    setup.signin = host_.callers().signin();
    setup.shell = [this](SshConnection& c) { shell(c); };
    // Up to the shell, the logon's own time limit: a client that signs in
    // and asks for nothing holds no more than a caller who never logs on.
    setup.setuptime = std::chrono::seconds(host_.options().logontimeout);
    auto c = std::make_unique<SshConnection>(std::move(s), bind_, std::move(setup), Connection::Handlers{});
    SshConnection* raw = c.get();
    Connection::Handlers h;
    auto alive = alive_;
    h.closed = [this, alive, raw](const std::string& why) {
        if (*alive) gone(raw, why);
    };
    raw->sethandlers(std::move(h));
    pending_[raw] = Pending{std::move(c), std::move(std::get<AddressGate::Pass>(admitted))};
    raw->begin();
}

void SshListener::gone(SshConnection* c, const std::string& why)
{
    auto it = pending_.find(c);
    if (it == pending_.end()) return;
    logline("ssh " + c->peer() + ": gone before a node (" + why + ")");
    // Its own posted call is running this: it goes once that has returned.
    auto late = std::shared_ptr<SshConnection>(std::move(it->second.conn));
    pending_.erase(it);
    asio::post(host_.io(), [late] {});
}

void SshListener::shell(SshConnection& c)
{
    auto it = pending_.find(&c);
    if (it == pending_.end()) return;
    std::unique_ptr<SshConnection> owned = std::move(it->second.conn);
    AddressGate::Pass admission = std::move(it->second.admission);
    pending_.erase(it);
    SshConnection* raw = owned.get();
    Node* n = host_.callers().attach(raw->peer(), [&owned](Connection::Handlers h) {
        owned->sethandlers(std::move(h));
        return std::unique_ptr<Connection>(std::move(owned));
    }, std::move(admission));
    if (n) return;
    // No node: the caller is told on the channel, and the connection stays
    // here until it has gone.
    pending_[raw] = Pending{std::move(owned), {}};
    raw->write("All nodes are busy.\r\n");
    raw->close();
}

}  // namespace bbs
