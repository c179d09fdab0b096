// libssh marks its message functions deprecated in favour of callbacks, but
// a callback must answer a sign-in at once; only a queued message can wait
// for the password check off the loop.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "bbs/ssh/ssh_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cctype>

#include "bbs/connection/address_gate.h"
#include "bbs/connection/caller_socket.h"
#include "bbs/connection/connection_texts.h"
#include "bbs/ssh/ssh_algorithms.h"
#include "bbs/charset/locale_text.h"
#include "bbs/log/log.h"
#include "bbs/users/password.h"
#include "bbs/users/username.h"

namespace bbs {

namespace {

// SSH carries user names and passwords in UTF-8; the board keeps them in
// CP437, as a caller's keys reach it. Bytes that are no UTF-8 pass as they are.
std::string boardtext(const char* text)
{
    std::string given = text ? text : "";
    charset::Refusal why;
    return charset::tocp437(given, "UTF-8", why).value_or(given);
}

const char* requestname(int subtype)
{
    switch (subtype) {
    case SSH_CHANNEL_REQUEST_EXEC: return "exec";
    case SSH_CHANNEL_REQUEST_SUBSYSTEM: return "a subsystem";
    case SSH_CHANNEL_REQUEST_X11: return "X11 forwarding";
    default: return "a channel request";
    }
}

const char* channelname(int subtype)
{
    switch (subtype) {
    case SSH_CHANNEL_DIRECT_TCPIP: return "port forwarding (direct-tcpip)";
    case SSH_CHANNEL_FORWARDED_TCPIP: return "port forwarding (forwarded-tcpip)";
    case SSH_CHANNEL_X11: return "an X11 channel";
    case SSH_CHANNEL_SESSION: return "a second session channel";
    default: return "a channel of another type";
    }
}

}  // namespace

SshConnection::SshConnection(asio::ip::tcp::socket socket, ssh_bind bind, Clock& clock, Setup setup,
                             Handlers handlers)
    : StreamConnection(socket.get_executor(), peerof(socket), std::move(handlers)),
      socket_(std::move(socket)),
      bind_(bind),
      setup_(std::move(setup)),
      deadline_(clock)
{
    tunecallersocket(socket_);
    // libssh writes whenever it has output; it must get EAGAIN, not block the loop.
    error_code ec;
    socket_.non_blocking(true, ec);
    session_ = ssh_new();
}

SshConnection::~SshConnection()
{
    *alive_ = false;
    held_.reset();
    backlog_.clear();
    if (open()) {
        letgo();
        if (session_) ssh_disconnect(session_);
    }
    if (session_) ssh_free(session_);  // frees the channel too, and closes the socket
}

std::string SshConnection::error() const { return session_ ? ssh_get_error(session_) : "no session"; }

std::string SshConnection::ended() const
{
    if (eofsent_) return kClosedByHost;
    // The client's own goodbye is a hang-up like a telnet caller's FIN.
    std::string why = error();
    if (why.empty() || why.find("SSH_MSG_DISCONNECT") != std::string::npos || why.find("disconnected") != std::string::npos)
        return kHungUp;
    return connectionlost(why);
}

void SshConnection::begin()
{
    if (session_) setsessionalgorithms(session_);
    if (!session_ || ssh_bind_accept_fd(bind_, session_, socket_.native_handle()) != SSH_OK) {
        shut("cannot start the session: " + error());
        return;
    }
    owned_ = true;
    ssh_set_counters(session_, &socketcount_, &packetcount_);
    ssh_set_blocking(session_, 0);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    auto alive = alive_;
    deadline_.expires_after(setup_.setuptime);
    deadline_.async_wait([this, alive](const error_code& ec) {
        if (ec || !*alive || started_) return;
        shut("no shell within " + std::to_string(setup_.setuptime.count()) + " s");
    });
    pump();
}

void SshConnection::start()
{
    started_ = true;
    deadline_.cancel();
    if (!term_.empty() && h_.ttype) h_.ttype(term_);
    if (width_ >= 0 && h_.size) h_.size(width_, height_);
    later();
}

// ------------------------------------------------------------- the loop

void SshConnection::later()
{
    if (posted_ || !open()) return;
    posted_ = true;
    auto alive = alive_;
    asio::post(socket_.get_executor(), [this, alive] {
        if (!*alive) return;
        posted_ = false;
        pump();
    });
}

void SshConnection::pump()
{
    if (!open()) return;
    if (phase_ == Phase::kex) {
        int rc = ssh_handle_key_exchange(session_);
        if (rc == SSH_ERROR) {
            shut("key exchange failed: " + error());
            return;
        }
        if (rc == SSH_OK) {
            phase_ = Phase::signin;
            setup_.mark.progress();  // a client that speaks SSH: no silent holder
        }
    }
    if (phase_ != Phase::kex) {
        // Each call takes what the socket has (one read) and the requests in it.
        while (open()) {
            const ssh_counter_struct before = packetcount_;
            ssh_message m = ssh_message_get(session_);
            readdone(true);
            if (!m) {
                if (phase_ == Phase::signin) unanswered(before);
                break;
            }
            handle(Message(m));
        }
        if (open() && started_) takeinput();
        if (open()) {
            stalled_ = false;
            // A piece handed over while the socket was busy is gone once it is not.
            if (writing() && handed_ > 0 && !(ssh_get_status(session_) & SSH_WRITE_PENDING)) {
                std::size_t n = handed_;
                handed_ = 0;
                sent(n);
            } else {
                sendnext();
            }
        }
        // A write may have had libssh take packets too.
        if (open() && started_ && !arrived_.empty()) takeinput();
    }
    if (!open()) return;
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR) || !ssh_is_connected(session_)) {
        shut(ended());
        return;
    }
    if (channel_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) && !closing()) {
        shut(kHungUp);
        return;
    }
    // The client answers the channel's close with its own; then the session
    // ends (a client that does not is cut at kSshCloseTime).
    if (eofsent_ && channel_ && ssh_channel_is_eof(channel_) && !(ssh_get_status(session_) & SSH_WRITE_PENDING)) {
        shut(kClosedByHost);
        return;
    }
    arm();
}

// libssh reads the socket once a call, at most a buffer's worth (4096 bytes
// in every version so far). A read shorter than kPartRead, or a poll that
// found nothing to read, took all there was: what comes after it is a new
// edge for the reactor.
namespace {
constexpr std::uint64_t kPartRead = 1024;
}

void SshConnection::readdone(bool polled)
{
    const std::uint64_t n = socketcount_.in_bytes - countseen_;
    countseen_ = socketcount_.in_bytes;
    if (polled || n > 0) maybemore_ = n >= kPartRead;
}

void SshConnection::arm()
{
    // Asio's reactor is edge-triggered and libssh takes one read per call, so
    // whatever may still be waiting on the socket is handled now, not left
    // for an edge that does not come; and output libssh holds waits for the
    // socket to take it, which is a level, not an edge. Else the wait alone.
    bool writing = ssh_get_status(session_) & SSH_WRITE_PENDING;
    pollfd p{socket_.native_handle(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if ((writing || maybemore_ || phase_ == Phase::kex) && poll(&p, 1, 0) > 0 && p.revents) {
        later();
        return;
    }
    auto alive = alive_;
    if (!readwait_) {
        readwait_ = true;
        socket_.async_wait(asio::socket_base::wait_read, [this, alive](const error_code& ec) {
            if (!*alive) return;
            readwait_ = false;
            if (!ec) pump();
        });
    }
    if (writing && !writewait_) {
        writewait_ = true;
        socket_.async_wait(asio::socket_base::wait_write, [this, alive](const error_code& ec) {
            if (!*alive) return;
            writewait_ = false;
            if (!ec) pump();
        });
    }
}

// ------------------------------------------------------------- requests

void SshConnection::handle(Message m)
{
    if (held_) {
        // Answered in order once the password check is back.
        backlog_.push_back(std::move(m));
        if (backlog_.size() > kSshBacklog) shut("too many requests during the sign-in");
        return;
    }
    switch (ssh_message_type(m.get())) {
    case SSH_REQUEST_AUTH:
        auth(std::move(m));
        break;
    case SSH_REQUEST_CHANNEL_OPEN:
        channelopen(std::move(m));
        break;
    case SSH_REQUEST_CHANNEL:
        request(std::move(m));
        break;
    case SSH_REQUEST_GLOBAL:
        logline(tag() + "refused a global request (port forwarding)");
        ssh_message_reply_default(m.get());
        break;
    default:  // the service request for the sign-in: accepted
        ssh_message_reply_default(m.get());
        break;
    }
}

void SshConnection::auth(Message m)
{
    if (phase_ != Phase::signin) {
        ssh_message_reply_default(m.get());
        return;
    }
    int method = ssh_message_subtype(m.get());
    if (method == SSH_AUTH_METHOD_PUBLICKEY) {
        keyauth(std::move(m));
        return;
    }
    if (method != SSH_AUTH_METHOD_NONE && method != SSH_AUTH_METHOD_PASSWORD && method != SSH_AUTH_METHOD_INTERACTIVE) {
        ssh_message_reply_default(m.get());  // host-based and the like: not taken, not counted
        return;
    }
    if (method == SSH_AUTH_METHOD_INTERACTIVE && ssh_message_auth_kbdint_is_response(m.get())) {
        if (kbdname_.empty() || ssh_userauth_kbdint_getnanswers(session_) != 1) {
            ssh_message_reply_default(m.get());
            return;
        }
        const char* answer = ssh_userauth_kbdint_getanswer(session_, 0);
        check(std::move(m), kbdname_, boardtext(answer));
        return;
    }
    std::string name = boardtext(ssh_message_auth_user(m.get()));
    if (name.empty() || isnewuserword(name) || !setup_.signin) {
        letin(std::move(m), "");
        return;
    }
    // Whether the name is registered: the user base answers from its worker.
    held_ = std::move(m);
    std::weak_ptr<bool> alive = alive_;
    setup_.signin->users().run([name](UserBase& base) { return base.byname(name); },
                               [this, alive](Outcome<std::optional<User>> found) {
        if (auto a = alive.lock(); a && *a) looked(std::move(found));
    });
}

void SshConnection::looked(Outcome<std::optional<User>> found)
{
    Message m = std::move(held_);
    if (!open() || !m) return;
    if (found.trouble != BaseTrouble::none) {
        logline(tag() + "user base: " + found.why);
        if (found.trouble == BaseTrouble::busy) {
            ssh_message_reply_default(m.get());  // the client may try again; not counted
            resume();
        } else {
            shut("the user base is not available");
        }
        return;
    }
    const auto& user = *found.value;
    if (!user) {
        // A caller who will register at the terminal, under the name given
        // here: nothing to check yet.
        offered_ = boardtext(ssh_message_auth_user(m.get()));
        letin(std::move(m), "");
        resume();
        return;
    }
    switch (ssh_message_subtype(m.get())) {
    case SSH_AUTH_METHOD_PASSWORD: {
        std::string password = boardtext(ssh_message_auth_password(m.get()));  // before m moves on
        check(std::move(m), user->name, std::move(password));
        break;
    }
    case SSH_AUTH_METHOD_INTERACTIVE: {
        kbdname_ = user->name;
        const char* prompts[] = {kPasswordPrompt};
        char echo[] = {0};
        ssh_message_auth_interactive_request(m.get(), "", "", 1, prompts, echo);
        break;
    }
    default:  // none: the client learns which methods it may use
        ssh_message_reply_default(m.get());
        break;
    }
    resume();
}

// A public key: libssh has checked the signature, when one came, against
// the key offered (the state says how that went); the user base says whether
// the named user holds that key. A client offers its keys one by one, so a
// key the user does not hold is no failed sign-in: it is refused without a
// word, counts toward neither the three tries nor the failure throttle, and
// the client goes on to its next key or to the password (up to
// kSshKeysRefused such keys a connection).
void SshConnection::keyauth(Message m)
{
    std::string name = boardtext(ssh_message_auth_user(m.get()));
    std::string why;
    std::optional<PublicKey> key = offeredkey(ssh_message_auth_pubkey(m.get()), why);
    const auto state = ssh_message_auth_publickey_state(m.get());
    if (!setup_.signin || name.empty() || isnewuserword(name) || !key ||
        (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID)) {
        if (key && state == SSH_PUBLICKEY_STATE_WRONG)
            logline(tag() + "a signature for " + logname(name) + " did not verify with the key " + key->fingerprint);
        ssh_message_reply_default(m.get());
        return;
    }
    const bool signedby = state == SSH_PUBLICKEY_STATE_VALID;
    held_ = std::move(m);
    std::weak_ptr<bool> alive = alive_;
    setup_.signin->users().run(
        [name, key = *key](UserBase& base) {
            KeyHolder found;
            found.user = base.byname(name);
            found.holds = found.user && base.haskey(found.user->number, key);
            return found;
        },
        [this, alive, signedby, fingerprint = key->fingerprint](Outcome<KeyHolder> found) {
            if (auto a = alive.lock(); a && *a) keylooked(std::move(found), signedby, fingerprint);
        });
}

void SshConnection::keylooked(Outcome<KeyHolder> found, bool signedby, const std::string& fingerprint)
{
    Message m = std::move(held_);
    if (!open() || !m) return;
    if (found.trouble != BaseTrouble::none) {
        logline(tag() + "user base: " + found.why);
        if (found.trouble == BaseTrouble::busy) {
            ssh_message_reply_default(m.get());  // the client may try again; not counted
            resume();
        } else {
            shut("the user base is not available");
        }
        return;
    }
    const KeyHolder& holder = *found.value;
    if (!holder.holds) {
        if (++keysrefused_ > kSshKeysRefused) {
            shut("more than " + std::to_string(kSshKeysRefused) + " keys offered");
            return;
        }
        ssh_message_reply_default(m.get());
    } else if (!signedby) {
        // Only offered: the client is told the key would do, and signs.
        ssh_message_auth_reply_pk_ok_simple(m.get());
    } else {
        setup_.signin->throttle().succeeded(holder.user->name);
        letin(std::move(m), holder.user->name, " with the key " + fingerprint);
    }
    resume();
}

void SshConnection::letin(Message m, const std::string& name, const std::string& how)
{
    ssh_message_auth_reply_success(m.get(), 0);
    phase_ = Phase::session;
    signedin_ = name;
    if (!name.empty()) setup_.mark.passed();  // the password or key was right: it no longer gives way to newer callers
    logline(tag() + (name.empty() ? "in without a password, to log on at the terminal" : "signed in as " + logname(name) + how));
}

void SshConnection::check(Message m, const std::string& name, std::string password)
{
    // The same check as the telnet logon's, slowed by the same throttle.
    setup_.mark.progress();
    held_ = std::move(m);
    std::weak_ptr<bool> alive = alive_;
    setup_.signin->check("ssh " + peer_, AddressGate::addressof(peer_), name, std::move(password),
                         [this, alive](SignIn::Result result, std::optional<User> user) {
        if (auto a = alive.lock(); a && *a) checked(result, user);
    });
}

void SshConnection::checked(SignIn::Result result, const std::optional<User>& user)
{
    Message m = std::move(held_);
    if (!open() || !m) return;
    switch (result) {
    case SignIn::Result::ok:
        letin(std::move(m), user->name);
        break;
    case SignIn::Result::busy:
        ssh_message_reply_default(m.get());  // not the caller's fault: not counted
        break;
    case SignIn::Result::failed:
        shut("the user base is not available");
        return;
    case SignIn::Result::wrong:
        // The last one is not answered: the client would offer another
        // prompt (or its next method) before it reads the disconnect.
        if (++failures_ >= kSshTries) {
            shut("three wrong passwords");
            return;
        }
        ssh_message_reply_default(m.get());
        break;
    }
    resume();
}

// libssh drops a public key sign-in whose signature does not verify (or
// whose key it cannot read) without a message and without an answer, so
// the client would wait for one until its own time-out or the setup's.
// Such a request shows as a read that took a packet of a request's size and
// gave no message while the client had every answer it asked for: the host
// ends the connection at once. (A packet that wants no answer, such as a
// keep-alive SSH_MSG_IGNORE sent while a person types the password, is
// smaller than any sign-in request.)
void SshConnection::unanswered(const ssh_counter_struct& before)
{
    if (held_ || !backlog_.empty() || packetcount_.in_packets == before.in_packets) return;
    if (packetcount_.in_bytes - before.in_bytes < kSshRequestLeast) return;
    // The client's own goodbye is no request: pump() tells it as a hang-up.
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR) || !ssh_is_connected(session_)) return;
    shut("a key sign-in that did not verify");
}

// Requests that came while one was held, in their order.
void SshConnection::resume()
{
    while (open() && !held_ && !backlog_.empty()) {
        Message next = std::move(backlog_.front());
        backlog_.pop_front();
        handle(std::move(next));
    }
    later();
}

void SshConnection::channelopen(Message m)
{
    int type = ssh_message_subtype(m.get());
    if (phase_ == Phase::session && !channel_ && type == SSH_CHANNEL_SESSION) {
        channel_ = ssh_message_channel_request_open_reply_accept(m.get());
        if (!channel_) {
            shut("cannot open the channel: " + error());
            return;
        }
        channelcalls_ = {};
        channelcalls_.userdata = this;
        channelcalls_.channel_data_function = &SshConnection::channeldata;
        ssh_callbacks_init(&channelcalls_);
        ssh_set_channel_callbacks(channel_, &channelcalls_);
        return;
    }
    logline(tag() + "refused " + channelname(type));
    ssh_message_reply_default(m.get());
}

void SshConnection::request(Message m)
{
    int type = ssh_message_subtype(m.get());
    if (!channel_ || ssh_message_channel_request_channel(m.get()) != channel_) {
        ssh_message_reply_default(m.get());
        return;
    }
    switch (type) {
    case SSH_CHANNEL_REQUEST_PTY:
        if (shell_) break;
        term_ = ssh_message_channel_request_pty_term(m.get()) ? ssh_message_channel_request_pty_term(m.get()) : "";
        width_ = ssh_message_channel_request_pty_width(m.get());
        height_ = ssh_message_channel_request_pty_height(m.get());
        ssh_message_channel_request_reply_success(m.get());
        return;
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
        width_ = ssh_message_channel_request_pty_width(m.get());
        height_ = ssh_message_channel_request_pty_height(m.get());
        if (started_ && h_.size) h_.size(width_, height_);
        ssh_message_channel_request_reply_success(m.get());
        return;
    case SSH_CHANNEL_REQUEST_SHELL: {
        if (shell_) break;
        shell_ = true;
        ssh_message_channel_request_reply_success(m.get());
        auto alive = alive_;
        asio::post(socket_.get_executor(), [this, alive] {
            if (*alive && open() && setup_.shell) setup_.shell(*this);
        });
        return;
    }
    case SSH_CHANNEL_REQUEST_ENV:
        break;  // not kept, and not worth a log line
    default:
        logline(tag() + "refused " + requestname(type));
        break;
    }
    ssh_message_reply_default(m.get());
}

// ------------------------------------------------------------- data

void SshConnection::readchannel()
{
    while (open() && reading_ && channel_) {
        int n = ssh_channel_read_nonblocking(channel_, buf_.data(), static_cast<std::uint32_t>(buf_.size()), 0);
        readdone(true);
        if (n == SSH_EOF) {
            shut(kHungUp);
            return;
        }
        if (n < 0) {
            shut(ended());
            return;
        }
        if (n == 0) return;
        data(buf_.data(), static_cast<std::size_t>(n));
    }
}

// Called by libssh with all the channel's data not yet taken, the packet
// just parsed behind what waited; what it takes is gone from the channel.
int SshConnection::channeldata(ssh_session, ssh_channel, void* bytes, std::uint32_t n, int extended, void* self)
{
    auto& c = *static_cast<SshConnection*>(self);
    if (extended) return static_cast<int>(n);  // a client's stderr stream: nothing of the caller's
    if (!c.started_ || !c.reading_) return 0;
    c.arrived_.append(static_cast<const char*>(bytes), n);
    return static_cast<int>(n);
}

// What the callback took, in order after what waited in the channel before
// the caller was read again.
void SshConnection::takeinput()
{
    if (drain_ && reading_) {
        drain_ = false;
        readchannel();
    }
    if (arrived_.empty() || !open()) return;
    std::string bytes;
    bytes.swap(arrived_);
    data(bytes.data(), bytes.size());
}

void SshConnection::data(const char* p, std::size_t n)
{
    std::string clean = enter_.fold(p, n);
    if (!clean.empty() && h_.bytes) h_.bytes(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size());
}

void SshConnection::setreading(bool on)
{
    if (on && !reading_) drain_ = true;
    reading_ = on;
    if (on) later();
}

bool SshConnection::ready() const
{
    return channel_ && !stalled_ && !(ssh_get_status(session_) & SSH_WRITE_PENDING) && ssh_channel_window_size(channel_) > 0;
}

std::size_t SshConnection::piecemost() const
{
    // The client's window bounds what libssh may send now (its adjust wakes us).
    return std::min<std::size_t>(ssh_channel_window_size(channel_), 32768);
}

void SshConnection::transmit(std::shared_ptr<std::string> piece)
{
    int n = ssh_channel_write(channel_, piece->data(), static_cast<std::uint32_t>(piece->size()));
    readdone(false);  // a write reads only while the client's window or a new key exchange holds it
    if (n == SSH_ERROR) {
        shut(connectionlost(error()));
        return;
    }
    auto taken = static_cast<std::size_t>(std::max(n, 0));
    if (taken < piece->size()) {
        out_.untake(std::string_view(*piece).substr(taken));
        if (taken == 0) stalled_ = true;
    }
    if (taken > 0 && (ssh_get_status(session_) & SSH_WRITE_PENDING)) {
        handed_ = taken;  // on its way until the socket has taken it
        return;
    }
    sent(taken);
}

void SshConnection::finish()
{
    if (eofsent_) return;
    eofsent_ = true;
    if (channel_) {
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
    }
    later();
}

void SshConnection::close(bool now)
{
    if (!open()) return;
    if (now || !channel_) {
        shut(kClosedByHost);
        return;
    }
    if (closing()) return;
    auto alive = alive_;
    deadline_.expires_after(kSshCloseTime);
    deadline_.async_wait([this, alive](const error_code& ec) {
        if (!ec && *alive) shut(kClosedByHost);
    });
    StreamConnection::close(false);
    later();
}

void SshConnection::letgo()
{
    if (!socket_.is_open()) return;
    error_code ec;
    if (owned_) {
        // libssh owns the descriptor and closes it; Asio lets go of it first.
        socket_.cancel(ec);
        socket_.release();
    } else {
        socket_.close(ec);
    }
}

void SshConnection::teardown()
{
    deadline_.cancel();
    handed_ = 0;
    letgo();
    if (session_) ssh_disconnect(session_);
}

}  // namespace bbs
