#include "bbs/ssh/ssh_listener.h"

#include <stdexcept>
#include <variant>

#include "bbs/connection/connection_texts.h"
#include "bbs/ssh/ssh_algorithms.h"
#include "bbs/log/log.h"

namespace bbs {

SshListener::SshListener(asio::io_context& io, Reception& reception, Setup setup)
    : io_(io),
      reception_(reception),
      setup_(std::move(setup)),
      key_(loadhostkey(setup_.datadir)),
      listener_(io, reception.clock(), Listener::Setup{
                               .what = "ssh",
                               .option = "--ssh",
                               .nodes = reception.nodecount(),
                               .gate = &reception.gate(),
                               .banned = [&reception](const asio::ip::address& a) { return reception.banned(a); },
                               .take = [this](asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass) {
                                   take(std::move(s), peer, std::move(pass));
                               },
                               // SSH has no place for a text before its own
                               // handshake: the connection is just closed.
                               .turnaway = {},
                           })
{
    bind_ = ssh_bind_new();
    if (!bind_) throw std::runtime_error("ssh: cannot make the listener");
    bool noconfig = false;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &noconfig);
    // The key as read once, checked (no second open of the path by libssh);
    // the bind frees its copy.
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, parsehostkey(key_).release()) != SSH_OK) {
        std::string why = ssh_get_error(bind_);
        ssh_bind_free(bind_);
        throw std::runtime_error("ssh host key " + key_.path.string() + ": " + why);
    }
    key_.text.clear();
    // The board's own name in the version line, not the library's exact
    // release (which only tells a scanner which flaws to try).
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BANNER, kSshBanner);
    std::string why = setalgorithms(bind_);
    if (!why.empty()) {
        ssh_bind_free(bind_);
        throw std::runtime_error("ssh: " + why);
    }
    logline("ssh host key " + key_.path.string() + (key_.made ? " (made now)" : "") + ": ED25519 " + key_.fingerprint);
}

SshListener::~SshListener()
{
    *alive_ = false;
    pending_.clear();
    if (bind_) ssh_bind_free(bind_);
}

void SshListener::take(asio::ip::tcp::socket s, const std::string& peer, AddressGate::Pass pass)
{
    error_code ec;
    if (reception_.stopping()) {
        logline("ssh connect from " + peer + ": turned away (shutting down)");
        s.close(ec);
        return;
    }
    logline("ssh connect from " + peer);
    SshConnection::Setup setup;
    setup.signin = setup_.signin;
    setup.shell = [this](SshConnection& c) { shell(c); };
    // Up to the shell, the logon's own time limit: a client that signs in
    // and asks for nothing holds no more than a caller who never logs on.
    setup.setuptime = setup_.logontime;
    setup.mark = pass.mark();
    auto c = std::make_unique<SshConnection>(std::move(s), bind_, reception_.clock(), std::move(setup),
                                             Connection::Handlers{});
    SshConnection* raw = c.get();
    Connection::Handlers h;
    auto alive = alive_;
    h.closed = [this, alive, raw](const std::string& why) {
        if (*alive) gone(raw, why);
    };
    raw->sethandlers(std::move(h));
    // Dropped by the pending pool for a newer caller: until its shell the
    // connection is here, after it on a node; either way it is cut off, and
    // its pass goes with it before it is destroyed.
    pass.onevict([raw] { raw->cutoff(kDroppedForNewerWhy); });
    pending_[raw] = Pending{std::move(c), std::move(pass)};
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
    asio::post(io_, [late] {});
}

void SshListener::shell(SshConnection& c)
{
    auto it = pending_.find(&c);
    if (it == pending_.end()) return;
    std::unique_ptr<SshConnection> owned = std::move(it->second.conn);
    AddressGate::Pass admission = std::move(it->second.admission);
    pending_.erase(it);
    SshConnection* raw = owned.get();
    if (reception_.take(raw->peer(), [&owned](Connection::Handlers h) {
        owned->sethandlers(std::move(h));
        return std::unique_ptr<Connection>(std::move(owned));
    }, std::move(admission)))
        return;
    // No node: the caller is told on the channel, and the connection stays
    // here until it has gone.
    pending_[raw] = Pending{std::move(owned), {}};
    std::string line = kAllNodesBusy;
    raw->write(line.append("\r\n"));
    raw->close();
}

}  // namespace bbs
