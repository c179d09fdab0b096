// The host's SSH key: an Ed25519 key made at the first start in the data
// directory (DIR/ssh_host_ed25519_key, OpenSSH's private-key format, mode
// 0600) and reused after, so callers' clients recognise the host across
// restarts. `ssh-keygen -lf DIR/ssh_host_ed25519_key` shows its fingerprint.
#pragma once
#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <string>

namespace bbs {

inline constexpr char kHostKeyFile[] = "ssh_host_ed25519_key";

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

inline constexpr std::size_t kHostKeyMost = 64 * 1024;  // bytes of a key file the host reads

struct HostKey {
    KeyPtr key;
    std::string text;          // the file's text, for the listener's own copy (cleared after)
    std::filesystem::path path;
    std::string fingerprint;   // "SHA256:..." as ssh shows it
    bool made = false;         // made at this start
};

// Loads DIR's key, or makes and stores one when there is none. Throws
// std::runtime_error with the reason when it can do neither, or when the
// path holds anything but a plain file (a FIFO, a symbolic link). A key
// others may read is used, with a warning in the log.
HostKey loadhostkey(const std::filesystem::path& datadir);

// Another copy of the key from the text read (for the listener, which frees
// its own).
KeyPtr parsehostkey(const HostKey& key);

}  // namespace bbs
