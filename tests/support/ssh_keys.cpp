#include "tests/support/ssh_keys.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

std::string output(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(cmd + ": " + out);
    return out;
}

std::string keygen(const std::string& type, int bits, const std::string& comment, const std::filesystem::path& file)
{
    return "ssh-keygen -q -N '' -t " + type + (bits ? " -b " + std::to_string(bits) : "") + " -C '" + comment + "' -f '" +
           file.string() + "'";
}

// The build tree's RSA key of that name and size, made at the first call:
// in a folder of its own, renamed into place whole, so that a test running
// meanwhile finds the pair complete or not at all (and a second one made at
// the same time is thrown away).
std::filesystem::path keptrsa(const std::string& name, int bits)
{
    namespace fs = std::filesystem;
    const fs::path kept = fs::path(ORVANE_TEST_KEYS_DIR) / ("rsa" + std::to_string(bits) + "-" + name);
    if (fs::exists(kept / "key.pub")) return kept / "key";
    fs::create_directories(kept.parent_path());
    std::string making = (kept.parent_path() / "making-XXXXXX").string();
    if (!mkdtemp(making.data())) throw std::runtime_error("cannot make a folder in " + kept.parent_path().string());
    output(keygen("rsa", bits, "kept", fs::path(making) / "key"));
    std::error_code ec;
    fs::rename(making, kept, ec);
    if (ec) fs::remove_all(making);
    if (!fs::exists(kept / "key.pub")) throw std::runtime_error("no kept key at " + kept.string() + ": " + ec.message());
    return kept / "key";
}

}  // namespace

SshKey makesshkey(const std::filesystem::path& dir, const std::string& name, const std::string& type, int bits,
                  const std::string& comment)
{
    SshKey key;
    key.file = dir / name;
    std::filesystem::remove(key.file);
    std::filesystem::remove(key.file.string() + ".pub");
    if (type == "rsa" && bits > 0) {
        const auto kept = keptrsa(name, bits);
        std::filesystem::copy_file(kept, key.file);
        std::filesystem::copy_file(kept.string() + ".pub", key.file.string() + ".pub");
        std::filesystem::permissions(key.file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        output("ssh-keygen -q -c -P '' -C '" + comment + "' -f '" + key.file.string() + "'");
    } else {
        output(keygen(type, bits, comment, key.file));
    }
    std::ifstream pub(key.file.string() + ".pub");
    std::getline(pub, key.line);
    // "BITS SHA256:... COMMENT (TYPE)"
    std::istringstream listed(output("ssh-keygen -lf '" + key.file.string() + ".pub'"));
    std::string size;
    listed >> size >> key.fingerprint;
    return key;
}

}  // namespace testsupport
