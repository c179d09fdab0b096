// Test support: SSH key pairs made by OpenSSH's ssh-keygen, as a user makes them.
//
//   auto key = testsupport::makesshkey(dir, "alice", "ed25519");
//   key.file         the private key (mode 0600, no passphrase); key.file + ".pub" the public
//   key.line         the public key's line, as in the .pub file
//   key.fingerprint  "SHA256:...", as ssh-keygen -l prints it
//
// An RSA key takes ssh-keygen from a fraction of a second to two (its search
// for primes), and the tests ask for a few sizes only: each RSA key (by its
// name and size) is made once for the build tree, in ORVANE_TEST_KEYS_DIR,
// and each test that asks for it gets a copy with its own comment. Keys of
// the other kinds are made anew each time (ssh-keygen makes them at once).
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

struct SshKey {
    std::filesystem::path file;
    std::string line;
    std::string fingerprint;
};

// Throws std::runtime_error when ssh-keygen fails (a type it does not make).
SshKey makesshkey(const std::filesystem::path& dir, const std::string& name, const std::string& type, int bits = 0,
                  const std::string& comment = "test key");

}  // namespace testsupport
