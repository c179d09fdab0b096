// Test support: SSH key pairs made by OpenSSH's ssh-keygen, as a user makes them.
//
//   auto key = testsupport::makesshkey(dir, "alice", "ed25519");
//   key.file         the private key (mode 0600, no passphrase); key.file + ".pub" the public
//   key.line         the public key's line, as in the .pub file
//   key.fingerprint  "SHA256:...", as ssh-keygen -l prints it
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
