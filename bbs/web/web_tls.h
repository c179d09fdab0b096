// TLS on the web port (--web-cert, --web-key): the page over HTTPS and its
// calls over wss:, on the same port, through Asio's OpenSSL stream under
// Beast. The files are PEM as an ACME client leaves them: the certificate
// with its chain (fullchain.pem) and the private key (privkey.pem).
//
// Settings, those of Mozilla's "intermediate" profile (the one for servers
// that general-purpose clients reach): TLS 1.2 and 1.3 only; for TLS 1.2
// only ECDHE and DHE key exchange with AES-GCM or ChaCha20-Poly1305 (kept in
// kTlsCiphers), OpenSSL's TLS 1.3 suites as they are; the groups X25519,
// P-256 and P-384 (kTlsGroups); the client's preference among them; DHE
// with OpenSSL's built-in groups of 2048 bits and more; no compression, no
// renegotiation.
//
// reload() reads the files again (SIGHUP, after a renewal): connections
// that start after it use the new certificate, those already open, calls
// among them, go on with the one they began with (each holds its context).
// A pair that cannot be read, or a key that does not match its certificate,
// leaves the one in use, and reload() says why.
#pragma once
#include "bbs/asio.h"
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace bbs {

inline constexpr const char* kTlsCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

inline constexpr const char* kTlsGroups = "X25519:prime256v1:secp384r1";

class WebTls {
public:
    // Reads the pair; throws std::runtime_error with a one-line reason that
    // names the file.
    WebTls(std::filesystem::path cert, std::filesystem::path key);

    // Reads the files again; nullopt when the new pair is in use, else why
    // not (the old one stays).
    std::optional<std::string> reload();

    // The context new connections take (and hold while they last).
    std::shared_ptr<asio::ssl::context> context() const { return context_; }
    // What the log says of the certificate in use: its subject and expiry.
    const std::string& about() const { return about_; }

private:
    std::filesystem::path cert_, key_;
    std::shared_ptr<asio::ssl::context> context_;
    std::string about_;
};

}  // namespace bbs
