// The SSH algorithms the host offers, as current hardening guides keep them:
//   key exchange  curve25519-sha256 (and its @libssh.org name), the 4096- and
//                 8192-bit DH groups with SHA-512; libssh adds strict key
//                 exchange (kex-strict-s-v00@openssh.com) by itself;
//   ciphers       chacha20-poly1305@openssh.com, AES-GCM, AES-CTR;
//   MACs          HMAC-SHA2-256/512 in encrypt-then-MAC mode only (the AEAD
//                 ciphers carry their own);
//   host key      ssh-ed25519;
//   compression   none: a chat sends a few bytes a key, where compressing
//                 costs CPU for nothing (and zlib is code an attacker reaches
//                 before the sign-in).
// No NIST curves, no SHA-1, no encrypt-and-MAC.
#pragma once
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <string>

namespace bbs {

inline constexpr const char* kSshKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512";
inline constexpr const char* kSshCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr const char* kSshMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
inline constexpr const char* kSshHostKeys = "ssh-ed25519";
inline constexpr const char* kSshCompression = "none";

// Sets them on the listener; empty when it took them all, else the reason.
std::string setalgorithms(ssh_bind bind);
// Compression is a session's option: set on each before its key exchange.
void setsessionalgorithms(ssh_session session);

}  // namespace bbs
