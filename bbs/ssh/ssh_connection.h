// One caller's SSH connection: a libssh server session on the host's one
// event loop, and the output queue.
//
// libssh runs non-blocking: Asio watches the socket (readable, and writable
// while libssh holds output the socket did not take), and each event lets
// libssh take what is there, with no wait inside. So SSH callers cost no
// thread each and no lock, and everything they do happens on the loop as for
// a telnet caller. libssh's message queue is used rather than its callbacks
// because a queued sign-in request can be answered later: the Argon2id check
// runs on the password workers meanwhile (a callback must answer at once,
// which would stall the loop for every caller).
//
// Before it has a node the connection goes through the key exchange, the
// sign-in (a public key the user holds, or the password or
// keyboard-interactive against the user base; a name that is not registered
// is let in and offered registration at the terminal, `new` is let in to
// choose a name there),
// one session channel with its pty-req (terminal type and width) and the
// shell request; then `Setup::shell` attaches it to a node. Everything else
// is refused: exec, subsystems, X11 forwarding, port forwarding, other
// channel types, a second channel. After start() it is a Connection like
// telnet: window-change updates the width, channel EOF or close or a lost
// TCP connection is a hang-up, and setreading(false) stops taking the
// channel's data, so that the SSH window holds the client back.
//
// The channel's data comes by libssh's channel callback, within the one
// call that reads the socket for the session's requests (ssh_message_get),
// rather than by a read of the channel afterwards: each such call polls the
// socket first, and a key would cost one more poll for nothing. For the same
// reason the socket is polled again before a wait only when libssh's last
// read may have left bytes behind (arm()).
#pragma once
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "bbs/clock.h"
#include "bbs/connection/enter_key.h"
#include "bbs/asio.h"
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "bbs/connection/stream_connection.h"
#include "bbs/users/public_key.h"
#include "bbs/users/sign_in.h"

namespace bbs {

inline constexpr int kSshTries = 3;                       // wrong passwords before the host hangs up
// Keys the user does not hold that one connection may offer: more than any
// client's list of keys, so that each costs a user base look-up only so often.
inline constexpr int kSshKeysRefused = 16;
inline constexpr std::chrono::seconds kSshCloseTime{5};   // for the last output when the host closes
inline constexpr std::size_t kSshBacklog = 16;            // requests that may wait behind a password check
// The payload of the smallest public key sign-in request (ed25519, a
// one-letter name, without a signature): above that of a keep-alive.
inline constexpr std::uint64_t kSshRequestLeast = 100;

class SshConnection final : public StreamConnection {
public:
    struct Setup {
        SignIn* signin = nullptr;                   // null: every name meets the terminal logon
        std::function<void(SshConnection&)> shell;  // posted once the shell is granted
        std::chrono::seconds setuptime{120};        // from connect to the shell request
        AddressGate::Mark mark;                     // its progress and sign-in, told to the address gate
    };

    // Takes the accepted socket; `bind` carries the host key. The setup's
    // deadline and the close's wait run on `clock`.
    SshConnection(asio::ip::tcp::socket socket, ssh_bind bind, Clock& clock, Setup setup, Handlers handlers);
    ~SshConnection() override;

    // The key exchange and sign-in, before the connection has a node.
    void begin();
    // The node's handlers, when it is attached.
    void sethandlers(Handlers h) { h_ = std::move(h); }

    void start() override;
    // Sends what is queued, then the channel's exit status, EOF and close; a
    // client that does not answer them is cut at kSshCloseTime.
    void close(bool now = false) override;
    void setreading(bool on) override;
    std::string signedin() const override { return signedin_; }
    std::string transport() const override { return "SSH"; }
    std::string offeredname() const override { return offered_; }

private:
    enum class Phase { kex, signin, session };
    struct MessageFree {
        void operator()(ssh_message m) const { ssh_message_free(m); }
    };
    using Message = std::unique_ptr<ssh_message_struct, MessageFree>;

    void pump();
    void later();
    void arm();
    void handle(Message m);
    void auth(Message m);
    void looked(Outcome<std::optional<User>> found);
    // The user named and whether that user holds the key offered.
    struct KeyHolder {
        std::optional<User> user;
        bool holds = false;
    };
    void keyauth(Message m);
    void keylooked(Outcome<KeyHolder> found, bool signedby, const std::string& fingerprint);
    void letin(Message m, const std::string& name, const std::string& how = "");
    void check(Message m, const std::string& name, std::string password);
    void checked(SignIn::Result result, const std::optional<User>& user);
    void resume();
    void unanswered(const ssh_counter_struct& before);
    void channelopen(Message m);
    void request(Message m);
    void readchannel();
    void takeinput();
    static int channeldata(ssh_session, ssh_channel, void* bytes, std::uint32_t n, int extended, void* self);
    void data(const char* p, std::size_t n);
    // Output goes to libssh only while its socket takes it and the client's
    // window has room, gathered on the loop (wake posts); a piece handed over
    // while the socket is still busy is on its way until the socket has it.
    void wake() override { later(); }
    bool ready() const override;
    std::size_t piecemost() const override;
    void transmit(std::shared_ptr<std::string> piece) override;
    void finish() override;
    void teardown() override;
    void letgo();
    std::string error() const;
    std::string ended() const;  // why the session ended, for the log
    std::string tag() const { return "ssh " + peer_ + ": "; }

    asio::ip::tcp::socket socket_;
    ssh_session session_ = nullptr;
    ssh_bind bind_;
    Setup setup_;
    Phase phase_ = Phase::kex;
    ssh_channel channel_ = nullptr;
    Message held_;                   // the sign-in request the user base or the password check answers
    std::deque<Message> backlog_;    // requests that came meanwhile, answered in order after it
    std::string kbdname_;            // the user a keyboard-interactive prompt was sent for
    std::string signedin_;
    std::string offered_;            // the user name the client gave, not registered: offered at the logon
    int failures_ = 0;
    int keysrefused_ = 0;
    std::string term_;
    int width_ = -1;                 // from pty-req; -1: none came
    int height_ = 0;                 // from pty-req; 0: not known
    bool shell_ = false;             // the shell was granted
    bool started_ = false;           // attached to a node: data goes to the handlers
    std::size_t handed_ = 0;         // the piece handed to libssh while its socket was still busy
    bool stalled_ = false;           // libssh took nothing of the last piece: wait for the next event
    bool owned_ = false;             // libssh has the descriptor (and closes it)
    bool eofsent_ = false;
    EnterKey enter_;
    bool reading_ = true;
    bool readwait_ = false;
    bool writewait_ = false;
    bool posted_ = false;
    Timer deadline_;
    std::array<char, 4096> buf_{};
    // The channel's data as libssh parses it, taken by its callback while
    // the caller is read (else it waits in the channel, and its window with
    // it), handed on once libssh's call is done.
    ssh_channel_callbacks_struct channelcalls_{};
    std::string arrived_;
    bool drain_ = true;              // data may wait in the channel from before: read it out once
    // What libssh read from the socket (its counter), and whether its last
    // read may have left more there (see arm()).
    ssh_counter_struct socketcount_{};
    ssh_counter_struct packetcount_{};   // the packets libssh took (their payload)
    std::uint64_t countseen_ = 0;
    bool maybemore_ = true;
    void readdone(bool polled);
};

}  // namespace bbs
