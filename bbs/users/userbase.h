// The host's user base: one SQLite file in the data directory. Each user has
// a number (from 1), a name (CP437, unique without regard to letter case as
// bbs/users/username.h folds it), a password hash, the 620-byte UserRecord the
// host puts in the user table when the user logs on, the time of the last
// logon, what the host remembers of the user's terminal (colours,
// character set, chat layout), and the SSH public keys the user signs in
// with (bbs/users/public_key.h; their table came with the first of the
// numbered migrations, bbs/users/migrations.h). What the sysop sets on a
// user (sysop rights, a lock), the board's bans and its settings are in
// userbase_board.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/kernel/screen_size.h"
#include "bbs/users/public_key.h"
#include "bbs/users/sqlite.h"
#include "bbs/users/username.h"
#include "bbs/terminal/terminal_prefs.h"
#include "protocol/records.h"

namespace bbs {

using UserBlob = std::array<std::uint8_t, sizeof(UserRecord)>;

struct User {
    std::int64_t number = 0;
    std::string name;
    std::string passhash;
    UserBlob record{};
};

// One line of the sysop's list of users.
struct UserListing {
    std::int64_t number = 0;
    std::string name;
    std::optional<std::int64_t> lastlogon;   // seconds since 1970; none before the first
    TerminalPrefs terminal;
    bool sysop = false;
    bool locked = false;
};

// What a logon finds of its user before it is recorded: the rights and the
// lock as they are now, the last logon before this one and the wrong
// passwords tried since it.
struct LogonFacts {
    bool sysop = false;
    bool locked = false;
    std::optional<std::int64_t> lastlogon;  // seconds since 1970
    std::string lastfrom;                   // the address of that logon ("" unknown)
    std::int64_t failures = 0;
    std::string notkept;                    // why this logon could not be recorded ("" when it was)
};

// An address range the sysop turned away: the network address (its host bits
// zero) as text, and the prefix length.
struct BanEntry {
    std::string address;
    int bits = 0;
};

inline constexpr char kUserBaseFile[] = "users.db";
// Whether callers may register new names: kept in the settings (the sysop's
// `registration` command, --registration at the start); open when unset.
inline constexpr char kRegistrationSetting[] = "registration";
inline constexpr char kRegistrationOpen[] = "open";
inline constexpr char kRegistrationClosed[] = "closed";

class UserBase {
public:
    // Opens (creating when missing) DIR/users.db; DIR is created too.
    // `wait`: how it waits for another program's lock (sql::BusyWait).
    explicit UserBase(const std::filesystem::path& dir, sql::BusyWait wait = {});

    // The user of that name, letter case aside.
    std::optional<User> byname(std::string_view name);
    std::optional<User> bynumber(std::int64_t number);
    // Adds a user with the hash of its password; nullopt when the name is
    // taken (case-blind) or not valid.
    std::optional<User> add(std::string_view name, const std::string& passhash);
    // Keeps the record's screen width up to date (writes only a change).
    void setscreenwidth(std::int64_t number, word width);
    // A logon of the user: keeps its time (seconds since 1970) and the
    // screen width the caller's terminal reported, in one write.
    void recordlogon(std::int64_t number, word width, std::int64_t when);
    // The sysop's changes: false when there is no such user.
    bool setpasshash(std::int64_t number, const std::string& passhash);
    bool remove(std::int64_t number);
    // Every user, by number.
    std::vector<UserListing> list();
    // What is remembered of the named user's terminal (nothing for an
    // unknown name), and keeping it; both throw sql::Error on a base that
    // has no room for it (one that could not be written when it was opened).
    TerminalPrefs terminal(std::string_view name);
    void setterminal(std::string_view name, const TerminalPrefs& prefs);

    // The user's public keys, oldest first; none on a base that has no
    // place for them (an older one that could not be written).
    std::vector<PublicKey> keys(std::int64_t number);
    // Whether the user holds this key (by its type and base64).
    bool haskey(std::int64_t number, const PublicKey& key);
    enum class KeyAdded { added, already, full };
    // Adds the key, stamped `when`; already: the user holds it; full: the
    // user holds kKeysPerUserMost. Throws sql::Error on a base that has no
    // place for keys.
    KeyAdded addkey(std::int64_t number, const PublicKey& key, std::int64_t when);
    // Removes the user's key of that fingerprint; false when there is none.
    bool removekey(std::int64_t number, std::string_view fingerprint);

    // The sysop's marks on a user: false when there is no such user.
    bool setsysop(std::int64_t number, bool sysop);
    bool setlocked(std::int64_t number, bool locked);
    bool issysop(std::string_view name);
    // A logon of the named user from `address`: the facts as they were, and,
    // unless the user is locked, the logon recorded (its time, its address,
    // the screen width; the count of wrong passwords starts again). nullopt
    // when there is no such user.
    std::optional<LogonFacts> logon(std::string_view name, word width, std::int64_t when, const std::string& address);
    // A wrong password was tried for the named user (nothing for an unknown name).
    void countfailure(std::string_view name);
    // The bans: add is false when the range is there already, remove when it
    // is not.
    bool addban(const BanEntry& ban);
    bool removeban(const BanEntry& ban);
    std::vector<BanEntry> bans();
    // The board's settings kept across restarts (`registration`: open, closed).
    std::optional<std::string> setting(std::string_view key);
    void setsetting(std::string_view key, std::string_view value);

private:
    std::optional<User> one(sql::Statement& query);
    sql::Database db_;
    // Whether the users table has its folded names (a base from before them
    // that cannot be written is matched by ASCII letter case only).
    bool folded_ = false;
    sql::Statement byname_;
    sql::Statement bynumber_;
    sql::Statement insert_;
    sql::Statement update_;
    // Prepared at first use: the table they need may be missing.
    sql::Statement& prepared(std::optional<sql::Statement>& slot, const char* text);
    std::optional<sql::Statement> terminal_;
    std::optional<sql::Statement> setterminal_;
    std::optional<sql::Statement> layout_;
    std::optional<sql::Statement> setlayout_;
};

// The record of a fresh user, and the accessors for its two kept fields.
UserBlob newuserrecord(std::string_view name);
std::string recordname(const UserBlob& record);
word recordscreenwidth(const UserBlob& record);

}  // namespace bbs
