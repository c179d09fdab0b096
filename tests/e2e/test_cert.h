// Certificates the TLS tests make for themselves (the openssl command), and
// a TLS client on the OpenSSL API that says what the host's port did.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace tlstest {

struct TestCert {
    std::filesystem::path cert;   // PEM, self-signed, for 127.0.0.1
    std::filesystem::path key;    // PEM
    std::string spki;             // base64 SHA-256 of the public key (Chromium's pin)
};

// A fresh EC P-256 key and certificate with common name `cn` in `dir`, as
// NAME-cert.pem and NAME-key.pem.
TestCert makecert(const std::filesystem::path& dir, const std::string& name, const std::string& cn);

struct TlsVisit {
    bool shook = false;        // the handshake succeeded
    std::string subject;       // the certificate's common name
    std::string version;       // "TLSv1.3"
    std::string answer;        // what came back to `request`, to the close
};

struct TlsClient {
    int minversion = 0;        // TLS1_2_VERSION and the like; 0: OpenSSL's lowest
    int maxversion = 0;        // 0: the highest
    std::string ciphers;       // TLS 1.2 ciphers offered; empty: OpenSSL's own
    std::string request;       // sent once the handshake is done; empty: none
};

TlsVisit visit(std::uint16_t port, const TlsClient& client);

// A plain TCP exchange: `request` sent, everything read until the close.
std::string plainexchange(std::uint16_t port, const std::string& request);

}  // namespace tlstest
