#include "bbs/users/public_key.h"

#include <sodium.h>

#include <array>
#include <memory>
#include <vector>

namespace bbs {

namespace {

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

constexpr std::array<std::string_view, 5> kTaken = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                   "ecdsa-sha2-nistp521", "ssh-rsa"};

bool taken(std::string_view type)
{
    for (auto t : kTaken)
        if (t == type) return true;
    return false;
}

std::string nottaken(std::string_view type)
{
    return "a key of type " + std::string(type) +
           " is not taken here (ed25519, ECDSA, or RSA of " + std::to_string(kLeastRsaBits) + " bits or more)";
}

// The size of an RSA key's modulus, from its wire form: the type, the
// exponent and the modulus, each a 32-bit length and its bytes.
int rsabits(std::string_view base64)
{
    std::vector<unsigned char> wire(base64.size());
    std::size_t n = 0;
    if (sodium_base642bin(wire.data(), wire.size(), base64.data(), base64.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return 0;
    std::size_t at = 0;
    auto field = [&](std::size_t& from, std::size_t& len) {
        if (n - at < 4) return false;
        len = (std::size_t{wire[at]} << 24) | (std::size_t{wire[at + 1]} << 16) | (std::size_t{wire[at + 2]} << 8) | wire[at + 3];
        at += 4;
        if (n - at < len) return false;
        from = at;
        at += len;
        return true;
    };
    std::size_t from = 0, len = 0;
    if (!field(from, len) || !field(from, len) || !field(from, len)) return 0;
    while (len > 0 && wire[from] == 0) {
        ++from;
        --len;
    }
    if (len == 0) return 0;
    int bits = static_cast<int>(len) * 8;
    for (unsigned char top = wire[from]; !(top & 0x80); top = static_cast<unsigned char>(top << 1)) --bits;
    return bits;
}

std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, kKeyCommentMost)) {
        auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '?';
    }
    return out;
}

// What is kept of a key libssh has read: its type name, base64, size and fingerprint.
std::optional<PublicKey> describe(ssh_key key, std::string& why)
{
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (!type || !taken(type)) {
        why = nottaken(type ? type : "unknown");
        return std::nullopt;
    }
    PublicKey k;
    k.type = type;
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) {
        why = "the key cannot be read";
        return std::nullopt;
    }
    k.blob = b64;
    ssh_string_free_char(b64);
    unsigned char* hash = nullptr;
    std::size_t hlen = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != 0) {
        why = "the key's fingerprint cannot be made";
        return std::nullopt;
    }
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    ssh_clean_pubkey_hash(&hash);
    if (!fp) {
        why = "the key's fingerprint cannot be made";
        return std::nullopt;
    }
    k.fingerprint = fp;
    ssh_string_free_char(fp);
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: k.bits = 256; break;
    case SSH_KEYTYPE_ECDSA_P256: k.bits = 256; break;
    case SSH_KEYTYPE_ECDSA_P384: k.bits = 384; break;
    case SSH_KEYTYPE_ECDSA_P521: k.bits = 521; break;
    default: k.bits = rsabits(k.blob); break;
    }
    if (k.type == "ssh-rsa" && k.bits < kLeastRsaBits) {
        why = "an RSA key of " + std::to_string(k.bits) + " bits is too short: it takes " +
              std::to_string(kLeastRsaBits) + " bits or more";
        return std::nullopt;
    }
    return k;
}

std::string_view word(std::string_view& rest)
{
    auto b = rest.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(b);
    auto e = rest.find_first_of(" \t");
    std::string_view w = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e);
    return w;
}

}  // namespace

std::optional<PublicKey> parsepublickey(std::string_view line, std::string& why)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() > kKeyLineMost) {
        why = "the line is longer than any public key's (" + std::to_string(kKeyLineMost) + " characters)";
        return std::nullopt;
    }
    std::string_view rest = line;
    std::string_view type = word(rest);
    std::string_view b64 = word(rest);
    if (type.empty()) {
        why = "there is no key: a public key line reads TYPE KEY [COMMENT], as in the .pub file ssh-keygen writes";
        return std::nullopt;
    }
    if (ssh_key_type_from_name(std::string(type).c_str()) == SSH_KEYTYPE_UNKNOWN || b64.empty()) {
        why = "'" + printable(type.substr(0, 32)) +
              "' is no key type: a public key line reads TYPE KEY [COMMENT], as in the .pub file ssh-keygen writes "
              "(without options before it)";
        return std::nullopt;
    }
    if (!taken(type)) {
        why = nottaken(type);
        return std::nullopt;
    }
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(std::string(b64).c_str(), ssh_key_type_from_name(std::string(type).c_str()), &raw) !=
            SSH_OK ||
        !raw) {
        why = "the key is damaged (its base64 does not read as a " + std::string(type) + " key)";
        return std::nullopt;
    }
    Key key(raw);
    auto k = describe(key.get(), why);
    if (!k) return std::nullopt;
    if (k->type != type) {
        why = "the line says " + std::string(type) + " but holds a " + k->type + " key";
        return std::nullopt;
    }
    auto c = rest.find_first_not_of(" \t");
    if (c != std::string_view::npos) {
        std::string_view comment = rest.substr(c);
        while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\t')) comment.remove_suffix(1);
        k->comment = printable(comment);
    }
    return k;
}

std::optional<PublicKey> offeredkey(ssh_key key, std::string& why)
{
    if (!key) {
        why = "no key";
        return std::nullopt;
    }
    return describe(key, why);
}

std::string keykind(const PublicKey& key)
{
    std::string kind = key.type == "ssh-ed25519" ? "ED25519" : key.type == "ssh-rsa" ? "RSA" : "ECDSA";
    return kind + " " + std::to_string(key.bits);
}

}  // namespace bbs
