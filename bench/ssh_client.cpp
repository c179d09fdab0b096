/*
 * Drives a libssh session as a benchmark caller. The constructor connects, checks the host key,
 * signs in and opens a pty and shell with blocking calls, and turns blocking off as its last step.
 * From then on pull is the one place that reads the channel: it gathers data in `in_` and sends
 * the terminal's answers. flush and take call it, and so does put after a short write, so data may
 * already be waiting in `in_` when the socket itself has nothing to read.
 */
#include "ssh_client.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <stdexcept>

namespace bench {
namespace {

// Most handed to libssh at one put: it takes no more than the channel's
// window anyway, and keeps what the socket did not take.
constexpr std::size_t kPutMost = 32768;

// Frees the key when its owner goes out of scope, also when a later step of the constructor
// throws.
struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

}  // namespace

SshClient::SshClient(const std::string& host, std::uint16_t port, const SshLogin& login, int width)
{
    session_ = ssh_new();
    if (!session_) throw std::runtime_error("ssh: no session");
    // The destructor does not run for a constructor that throws, so the channel and session are
    // released here. The error text is copied first, because it belongs to the session that is
    // about to be freed.
    auto fail = [this](const std::string& what) {
        std::string why = what + ": " + ssh_get_error(session_);
        if (channel_) ssh_channel_free(channel_);
        channel_ = nullptr;
        ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
        throw std::runtime_error("ssh " + why);
    };
    int p = port;
    int nodelay = 1;
    bool config = false;   // the user's ~/.ssh/config has no say in a measurement
    ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PORT, &p);
    ssh_options_set(session_, SSH_OPTIONS_USER, login.user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &config);
    ssh_options_set(session_, SSH_OPTIONS_NODELAY, &nodelay);
    if (ssh_connect(session_) != SSH_OK) fail("connect");

    ssh_key shown = nullptr, own = nullptr;
    // The host key is checked before sign-in, so the password goes only to a host that has shown
    // the expected key.
    if (ssh_get_server_publickey(session_, &shown) != SSH_OK) fail("host key");
    Key a(shown);
    if (ssh_pki_import_privkey_file(login.hostkeyfile.c_str(), nullptr, nullptr, nullptr, &own) != SSH_OK)
        fail("host key file " + login.hostkeyfile);
    Key b(own);
    // Only the public parts are compared, which lets a private key from the file match the public
    // key the host sent.
    if (ssh_key_cmp(a.get(), b.get(), SSH_KEY_CMP_PUBLIC) != 0) fail("host key: not the host's own");

    int rc = ssh_userauth_none(session_, nullptr);
    if (rc != SSH_AUTH_SUCCESS) rc = ssh_userauth_password(session_, nullptr, login.password.c_str());
    if (rc != SSH_AUTH_SUCCESS) fail("sign-in as " + login.user);
    channel_ = ssh_channel_new(session_);
    if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK) fail("session channel");
    if (ssh_channel_request_pty_size(channel_, "xterm", width, 24) != SSH_OK) fail("pty");
    if (ssh_channel_request_shell(channel_) != SSH_OK) fail("shell");
    fd_ = ssh_get_fd(session_);
    ssh_set_blocking(session_, 0);
}

SshClient::~SshClient()
{
    if (channel_) ssh_channel_free(channel_);
    if (session_) {
        ssh_disconnect(session_);
        ssh_free(session_);
    }
}

// The count returned may be smaller than what was offered, and the caller has to offer the
// remainder again.
std::size_t SshClient::put(std::string_view bytes)
{
    bytes = bytes.substr(0, kPutMost);
    int n = ssh_channel_write(channel_, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (n == SSH_ERROR) throw std::runtime_error(std::string("ssh write: ") + ssh_get_error(session_));
    // A window too small for all of it made libssh read packets meanwhile.
    if (static_cast<std::size_t>(n) < bytes.size()) pull();
    return static_cast<std::size_t>(n);
}

bool SshClient::pending() const { return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; }

void SshClient::flush()
{
    // With a timeout of 0 this sends what it can and returns. SSH_AGAIN, meaning that bytes are
    // still queued, is not treated as a failure.
    if (ssh_blocking_flush(session_, 0) == SSH_ERROR) throw std::runtime_error(std::string("ssh: ") + ssh_get_error(session_));
    pull();
}

void SshClient::pull()
{
    char buf[65536];
    for (;;) {
        int n = ssh_channel_read_nonblocking(channel_, buf, sizeof buf, 0);
        if (n > 0) {
            std::string data(buf, static_cast<std::size_t>(n));
            // The terminal sees the data as soon as it is read, so the host gets its answer even
            // when the read came from put or flush and nobody has called take yet.
            if (std::string answer = terminal_.feed(data); !answer.empty())
                ssh_channel_write(channel_, answer.data(), static_cast<std::uint32_t>(answer.size()));
            in_ += data;
            continue;
        }
        // A read of 0 bytes can mean that nothing has come yet or that the channel has ended, so
        // end of file and closure are asked for separately.
        if (n < 0 || ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) {
            if (!in_.empty()) return;   // given out first; the close comes at the next take
            throw std::runtime_error("host hung up");
        }
        return;
    }
}

std::string SshClient::take()
{
    pull();
    return std::exchange(in_, {});
}

std::string SshClient::cipher() const
{
    const char* c = ssh_get_cipher_out(session_);
    return c ? c : "?";
}

}  // namespace bench
