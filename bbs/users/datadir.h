// The data directory holds the user base, password hashes included: only the
// host's own user may read it. A new directory is made 0700 and a new
// users.db 0600 (SQLite gives its journal and WAL files the database's
// mode). An existing directory or base that others may read is used as it
// is, with a warning in the log, since a sysop may have reasons.
#pragma once
#include <filesystem>

namespace bbs {

// Creates `dir` (0700; missing parents as the umask says) and an empty
// `dir/file` (0600) when missing; logs a warning for each of them, and for
// the base's journal files, that group or others may reach. Throws
// std::runtime_error, naming the path, when they cannot be created.
void preparedatadir(const std::filesystem::path& dir, const std::filesystem::path& file);

}  // namespace bbs
