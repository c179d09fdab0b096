// The one rule for user names, wherever a name is taken, looked up or
// compared: at the logon, for SSH, in the user base and at the sysop's
// shell. Names are CP437 bytes, as the board keeps and shows them. (The
// chat door's own search for a partner by name keeps its own rule.)
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bbs {

// Typed at `Name: ` (or given as the SSH name), in any letter case, it asks
// to register a new name; so it is never a user's name.
inline constexpr std::string_view kNewUserWord = "new";

// Why `name` cannot be a new user's name, as a sentence without its full
// stop ("a name is 1 to 31 characters long"); nullopt when it can. A name is
// 1 to 31 bytes of printable characters (no control bytes, DEL or FFh, a
// blank that would make look-alike names), not starting with a digit (a
// leading digit makes a lookup a user number), without a blank at either
// end, and not the word `new`.
std::optional<std::string> namefault(std::string_view name);
inline bool validusername(std::string_view name) { return !namefault(name); }

// The name with every letter that has a case pair in CP437 in its small
// form: A-Z, and the accented and Greek capitals (Ç, Ü, É, Ä, Å, Æ, Ö, Ñ, Σ,
// Φ) that have their small letter in the code page too.
std::string foldname(std::string_view name);

// Whether two names are the same user's: equal but for letter case.
bool samename(std::string_view a, std::string_view b);

// Whether `name` is the word `new` (letter case aside).
bool isnewuserword(std::string_view name);

}  // namespace bbs
