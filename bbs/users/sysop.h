// The sysop's commands on the user base, from the shell, while the board
// runs or not (SQLite lets the host and the command take turns, each waiting
// up to sql::kBusyTimeout for the other):
//   orvane --data DIR --add-user NAME       add a user, asking the password
//   orvane --data DIR --set-password NAME   give a user a new password
//   orvane --data DIR --delete-user NAME    delete a user
//   orvane --data DIR --grant-sysop NAME    give a user the sysop's commands
//   orvane --data DIR --revoke-sysop NAME   take them back
//   orvane --data DIR --list-users          number, name, last logon, charset,
//                                           marks (sysop, locked)
//   orvane --data DIR --add-key NAME FILE   give a user the SSH public key in
//                                           FILE (a .pub file; - for standard input)
//   orvane --data DIR --remove-key NAME FINGERPRINT   take a key away
//   orvane --data DIR --list-keys NAME      a user's keys: fingerprint, kind,
//                                           when added, comment
// Names and passwords come in the character set of the shell's locale and
// are kept in CP437, as callers' keys arrive (bbs/charset/locale_text.h).
// Each command prints one line on success on standard output, or one line
// on standard error naming what is wrong; each change is also a line of the
// log (bbs/log/log.h), on standard error and in the --log file when given.
#pragma once
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "bbs/users/password.h"
#include "bbs/users/sqlite.h"

namespace bbs {

struct SysopCommand {
    enum class Action { add, setpassword, remove, list, grantsysop, revokesysop, addkey, removekey, listkeys };
    Action action = Action::list;
    std::string name;                   // as given, in the shell's character set
    std::filesystem::path datadir;
    HashCost cost = HashCost::interactive;
    std::size_t minpassword = 8;        // characters a new password has at least
    std::string codeset;                // the shell's (charset::localecodeset())
    std::string argument;               // the FILE of addkey, the FINGERPRINT of removekey
    std::chrono::milliseconds busytimeout = sql::kBusyTimeout;  // the wait for another program's lock
};

// Returns the process exit status: 0 when done; 1 when it could not be done
// (a name taken or not there, a password or key refused, a key file that
// cannot be read, a key the user holds already or does not hold, a base that
// is busy or cannot be opened); 2 for a name that is no user name. The password is read
// from `in`: without echo at a terminal (asked twice) when `in` is the
// process's standard input and that is a terminal, else one line.
int runsysop(const SysopCommand& command, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace bbs
