// The rules for user names, wherever a name is given, taken, looked up or
// compared: at the logon, for SSH, in the user base and at the sysop's
// shell. Names are CP437 bytes, as the board keeps and shows them. (The
// chat door's own search for a partner by name keeps its own rule.)
//
// Two rules, on purpose: what a caller may give as a name (givenname: one
// the user record can hold and a screen can show) and the stricter one of a
// name the user base takes for a new user (namefault). A given name is only
// looked up, whatever it is, and a board without a user base takes it for
// the call as it is; the stricter rule keeps names that read as a user
// number, or differ only in a blank at an end, out of the base, so it is
// asked only of a name to be registered (at the logon, when the given name
// is not found, and by the sysop's --add-user).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bbs {

// The longest name: the user record's 32 bytes, less the NUL.
inline constexpr std::size_t kLongestName = 31;

// Typed at `Name: ` (or given as the SSH name), in any letter case, it asks
// to register a new name; so it is never a user's name.
inline constexpr std::string_view kNewUserWord = "new";

// A name as a caller gives it (typed at `Name: `, or the SSH name): the
// blanks around it are not part of it. nullopt when what is left is not 1
// to kLongestName printable bytes (no control bytes, DEL or FFh, a blank
// that would make look-alike names), and the caller is told
// kGivenNameRule.
std::optional<std::string> givenname(std::string_view typed);
inline constexpr const char* kGivenNameRule = "A name is 1 to 31 printable characters.";

// The sentence namefault() gives for a control byte, DEL or FFh in a name,
// which the sysop's shell gives too for a control character it was handed.
inline constexpr const char* kNameNotPrintable = "a name holds only printable characters";

// Why `name` cannot be a new user's name, as a sentence without its full
// stop ("a name is 1 to 31 characters long"); nullopt when it can. A name is
// 1 to kLongestName printable bytes as a given name is, and more: not
// starting with a digit (a leading digit makes a lookup a user number),
// without a blank at either end, and not the word `new`.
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
