#include "tests/support/ssh_keys.h"

#include <sys/wait.h>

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

}  // namespace

SshKey makesshkey(const std::filesystem::path& dir, const std::string& name, const std::string& type, int bits,
                  const std::string& comment)
{
    SshKey key;
    key.file = dir / name;
    std::filesystem::remove(key.file);
    std::filesystem::remove(key.file.string() + ".pub");
    output("ssh-keygen -q -N '' -t " + type + (bits ? " -b " + std::to_string(bits) : "") + " -C '" + comment + "' -f '" +
           key.file.string() + "'");
    std::ifstream pub(key.file.string() + ".pub");
    std::getline(pub, key.line);
    // "BITS SHA256:... COMMENT (TYPE)"
    std::istringstream listed(output("ssh-keygen -lf '" + key.file.string() + ".pub'"));
    std::string size;
    listed >> size >> key.fingerprint;
    return key;
}

}  // namespace testsupport
