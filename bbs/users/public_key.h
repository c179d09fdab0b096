// An SSH public key a user holds for signing in without a password, as
// OpenSSH writes it (the line of ssh-keygen's .pub file, an authorized_keys
// line without options):   TYPE BASE64 [COMMENT]
//
// Taken: ed25519, ECDSA (nistp256, nistp384, nistp521) and RSA of 3072 bits
// or more, the kinds a current OpenSSH makes and that are sound today. Not
// taken: DSA, shorter RSA, security-key (sk-) kinds and certificates; each
// is refused with the reason. The key is kept as libssh reads it back
// (its type name and base64), so the key a client offers is found by the
// same two texts; the fingerprint is SHA-256, written as `ssh-keygen -l`
// writes it ("SHA256:..."). A comment is kept for the user's own list,
// printable ASCII only (anything else is shown as "?"), at most
// kKeyCommentMost characters.
#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bbs {

inline constexpr int kLeastRsaBits = 3072;
inline constexpr std::size_t kKeyLineMost = 8192;     // a 16384-bit RSA key's line is some 2,800
inline constexpr std::size_t kKeyCommentMost = 64;
inline constexpr std::size_t kKeysPerUserMost = 16;   // keys one user may hold

struct PublicKey {
    std::string type;          // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string blob;          // the key, base64 as libssh writes it
    std::string comment;
    std::string fingerprint;   // "SHA256:..."
    int bits = 0;
    std::int64_t added = 0;    // when it went into the user base (seconds since 1970)
};

// A key from its OpenSSH line; nullopt with the reason in `why` (a sentence
// without a full stop, for "cannot add the key: WHY").
std::optional<PublicKey> parsepublickey(std::string_view line, std::string& why);
// The key a client offers (no comment); nullopt (with `why`) for a kind not taken.
std::optional<PublicKey> offeredkey(ssh_key key, std::string& why);
// "ED25519 256", "ECDSA 384", "RSA 4096": what the user's list shows.
std::string keykind(const PublicKey& key);

}  // namespace bbs
