// Password hashes (Argon2id through libsodium). A password lives only in the
// caller's buffer for the moment it is checked or hashed; only the hash is
// ever stored.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bbs {

// What the host asks a password with: at the logon, of an SSH client that
// asks keyboard-interactive, and at the sysop's shell.
inline constexpr const char* kPasswordPrompt = "Password: ";

// How much work a new hash costs: interactive for real users, minimal for
// tests that create many users.
enum class HashCost { interactive, minimal };

std::optional<HashCost> parsehashcost(std::string_view text);

// The encoded hash (algorithm, limits, salt and digest in one text).
// Throws std::runtime_error when the library cannot hash (out of memory).
std::string hashpassword(std::string_view password, HashCost cost);
bool verifypassword(const std::string& hash, std::string_view password);

// Overwrites a password buffer before it goes away.
void wipe(std::string& secret);

}  // namespace bbs
