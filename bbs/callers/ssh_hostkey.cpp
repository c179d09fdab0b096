/*
 * Provides the server's SSH identity from a key file in the data directory, making the file on
 * first use. A missing key is generated, stored through a temporary file and then read back, so
 * new and existing keys pass the same checks. Failures to make, store or load the key throw with
 * the path and the reason.
 */
#include "bbs/callers/ssh_hostkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bbs {

namespace {

std::runtime_error failure(const std::filesystem::path& path, const std::string& what)
{
    return std::runtime_error("ssh host key " + path.string() + ": " + what);
}

std::string fingerprint(ssh_key key)
{
    // libssh allocates both the hash and the text, and each is freed here. A failure gives
    // "unknown" instead of stopping the load.
    unsigned char* hash = nullptr;
    std::size_t size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) != 0) return "unknown";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "unknown";
    ssh_string_free_char(text);
    return out;
}

KeyPtr load(const std::filesystem::path& path)
{
    ssh_key key = nullptr;
    // Asked first because errno names the cause, such as a missing permission, which libssh's
    // return code does not.
    if (access(path.c_str(), R_OK) != 0) throw failure(path, std::strerror(errno));
    int rc = ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key);
    if (rc != SSH_OK || !key) throw failure(path, "not a private key libssh can read");
    return KeyPtr(key);
}

// Writes a new key beside the final name (made 0600 before libssh writes
// into it) and links it into place, so the key file never exists with
// another mode or half written, and a key another host process made
// meanwhile is kept.
void store(const std::filesystem::path& path, ssh_key key)
{
    auto temp = path;
    temp += ".new." + std::to_string(getpid());
    // O_EXCL refuses a leftover or foreign file of this name; the process id keeps two hosts
    // starting together apart.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure(temp, std::strerror(errno));
    close(fd);
    bool ok = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, temp.c_str()) == SSH_OK;
    // EIO stands for a libssh failure, which leaves no errno to report.
    int err = ok ? 0 : EIO;
    if (ok) {
        // On disk before it is linked into place.
        fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && fsync(fd) == 0;
        if (!ok) err = errno;
        if (fd >= 0) close(fd);
    }
    // link() never replaces an existing file, as rename() would. EEXIST counts as success: the
    // other process's key stays and loadhostkey reads that one.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    // Removes only the temporary name; a linked key lives on under its final one.
    unlink(temp.c_str());
    if (!ok) throw failure(path, err == EIO ? "cannot write the new key" : std::strerror(err));
}

}  // namespace

HostKey loadhostkey(const std::filesystem::path& datadir)
{
    HostKey out;
    out.path = datadir / kHostKeyFile;
    std::error_code ec;
    std::filesystem::create_directories(datadir, ec);
    if (!std::filesystem::exists(out.path, ec)) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || !key) throw failure(out.path, "cannot make a key");
        // Owned before store(), which may throw.
        KeyPtr made(key);
        store(out.path, made.get());
        out.made = true;
    }
    out.key = load(out.path);
    if (ssh_key_type(out.key.get()) != SSH_KEYTYPE_ED25519) throw failure(out.path, "not an Ed25519 key");
    out.fingerprint = fingerprint(out.key.get());
    return out;
}

}  // namespace bbs
