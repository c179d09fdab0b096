/*
 * Reads the host's Ed25519 key from the data directory, making one first when the path does not
 * exist. loadhostkey sets the order: generate and store if needed, then load, check the type and
 * take the fingerprint. A new key goes through the same load as an old one, so the key returned is
 * the one read back from the path. Failure to make, store or read a key throws with the path in
 * the message.
 */
#include "bbs/ssh_hostkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bbs {

namespace {

std::runtime_error failure(const std::filesystem::path& path, const std::string& what)
{
    return std::runtime_error("ssh host key " + path.string() + ": " + what);
}

std::string fingerprint(ssh_key key)
{
    unsigned char* hash = nullptr;
    std::size_t size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) != 0) return "unknown";
    // The hash is libssh's allocation, freed once the text is made; a null text becomes "unknown",
    // so a failure here does not stop the load.
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "unknown";
    ssh_string_free_char(text);
    return out;
}

KeyPtr load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw failure(path, std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    std::string b64 = text.str();
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(b64.c_str(), nullptr, nullptr, nullptr, &key);
    // Zeroed before the result is looked at, so the failure path clears this buffer too.
    std::fill(b64.begin(), b64.end(), '\0');
    if (rc != SSH_OK || !key) throw failure(path, "not a private key libssh can read");
    return KeyPtr(key);
}

// Writes a new key beside the final name and links it into place, so the key
// file never exists with another mode or half written, and a key another
// host process made meanwhile is kept.
void store(const std::filesystem::path& path, ssh_key key)
{
    char* b64 = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &b64) != SSH_OK || !b64)
        throw failure(path, "cannot encode the new key");
    std::string text(b64);
    std::memset(b64, 0, text.size());
    ssh_string_free_char(b64);
    auto temp = path;
    temp += ".new." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw failure(temp, std::strerror(errno));
    // A short write counts as failure, and fsync comes before the final name is linked to the
    // file.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // Saved here, since close and unlink may change errno.
    int err = errno;
    close(fd);
    std::fill(text.begin(), text.end(), '\0');
    // Unlike rename, link does not replace an existing file: EEXIST leaves ok true, and
    // loadhostkey then reads the key already there.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        err = errno;
    }
    unlink(temp.c_str());
    if (!ok) throw failure(path, std::strerror(err));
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
