/*
 * Makes and checks password hashes through libsodium, starting the library on each call so that
 * callers need no set-up step. The encoded text carries its own salt and limits, which is why
 * verifypassword takes no HashCost and hashes of different costs can stand side by side.
 */
#include "bbs/users/password.h"

#include <sodium.h>

#include <stdexcept>

namespace bbs {

namespace {

void initsodium()
{
    // Idempotent and thread-safe; -1 only when no randomness is available.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

std::optional<HashCost> parsehashcost(std::string_view text)
{
    if (text == "interactive") return HashCost::interactive;
    if (text == "min") return HashCost::minimal;
    return std::nullopt;
}

std::string hashpassword(std::string_view password, HashCost cost)
{
    initsodium();
    unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (cost == HashCost::minimal) {
        ops = crypto_pwhash_OPSLIMIT_MIN;
        mem = crypto_pwhash_MEMLIMIT_MIN;
    }
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
        throw std::runtime_error("cannot hash a password");
    return std::string(out);
}

bool verifypassword(const std::string& hash, std::string_view password)
{
    initsodium();
    // crypto_pwhash_STRBYTES counts the closing zero, so a text this long cannot have come from
    // hashpassword.
    if (hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void wipe(std::string& secret)
{
    // Must come before clear(), after which size() is 0; unlike a plain memset, sodium_memzero is
    // not optimised away.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace bbs
