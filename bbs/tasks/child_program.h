// Which program a door may load as a child task: only a plain name of a
// regular, executable file in the door directory.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "protocol/limits.h"

namespace bbs {

inline constexpr std::size_t kProgramNameMax = kProgramRoom - 1;   // the name and its NUL fit loadtask's slot

// The program's path, or nullopt when the name is empty, too long, holds a
// '/' or "..", or names nothing executable there.
std::optional<std::filesystem::path> childprogram(const std::filesystem::path& doordir, std::string_view name);

}  // namespace bbs
