/*
 * Checks a door's program name and turns it into a path in the door directory, giving nullopt at
 * the first test that fails.
 */
#include "bbs/tasks/child_program.h"

#include <sys/stat.h>
#include <unistd.h>

namespace bbs {

std::optional<std::filesystem::path> childprogram(const std::filesystem::path& doordir, std::string_view name)
{
    if (name.empty() || name.size() > kProgramNameMax) return std::nullopt;
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) return std::nullopt;
    // path.c_str() would end at a NUL, so stat would test another name than the one given.
    if (name == "." || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::filesystem::path path = doordir / std::string(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

}  // namespace bbs
