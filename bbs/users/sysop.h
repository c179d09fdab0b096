// The sysop's command line for the user base: `orvane --data DIR --add-user
// NAME` creates the user base when missing and adds one user, reading the
// password from standard input (not echoed on a terminal).
#pragma once
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "bbs/users/password.h"

namespace bbs {

// Returns the process exit status: 0 when the user was added.
int adduser(const std::filesystem::path& datadir, std::string_view name, HashCost cost,
            std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace bbs
