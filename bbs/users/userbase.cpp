#include "bbs/users/userbase.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "bbs/log/log.h"
#include "bbs/users/datadir.h"
#include "bbs/users/migrations.h"
#include "bbs/users/userbase_schema.h"

namespace bbs {

namespace {

// `folded` is the name as foldname() makes it, which the unique index keeps
// unique; the name's own column (with SQLite's ASCII-only NOCASE) is as
// bases were before it.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users ("
    " number INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " passhash TEXT NOT NULL,"
    " record BLOB NOT NULL CHECK (length(record) = 620),"
    " folded TEXT,"
    " lastlogon INTEGER);";
constexpr char kFoldedIndex[] = "CREATE UNIQUE INDEX IF NOT EXISTS users_folded ON users (folded);";

// What the host remembers of a user's terminal, in a table of its own so a
// base from before it needs no change to its users table. A base that cannot
// be written and lacks the table still serves logons; it only remembers
// nothing (the statements on the table fail and say so).
constexpr char kTerminalSchema[] =
    "CREATE TABLE IF NOT EXISTS terminals ("
    " number INTEGER PRIMARY KEY REFERENCES users(number),"
    " ansi INTEGER NOT NULL DEFAULT -1,"     // -1 not asked yet, 0 no, 1 yes
    " charset TEXT NOT NULL DEFAULT '',"     // '' not known yet, 'utf8', 'cp437'
    " chosen INTEGER NOT NULL DEFAULT 0);";  // the user chose the charset

// The chat layout the user chose ('' none, 'lines', 'split'), a column that
// came after the terminals table: added at the first open of an older base,
// and nothing at every open after (it looks for the column first). A base
// from before held the layout in a column `layout` that every kept terminal
// wrote, 'lines' when the user had chosen nothing, so only its 'split' tells
// a choice: that one is carried over, and 'lines' is taken as no choice (the
// default, which was lines then and is the split screen where it can work
// now). The old column stays, unread.
void addlayoutcolumn(sql::Database& db)
{
    sql::Statement has(db, "SELECT 1 FROM pragma_table_info('terminals') WHERE name = 'chatlayout'");
    if (has.step()) return;
    sql::Statement old(db, "SELECT 1 FROM pragma_table_info('terminals') WHERE name = 'layout'");
    const bool carry = old.step();
    db.exec("BEGIN IMMEDIATE");
    try {
        db.exec("ALTER TABLE terminals ADD COLUMN chatlayout TEXT NOT NULL DEFAULT ''");
        if (carry) db.exec("UPDATE terminals SET chatlayout = 'split' WHERE layout = 'split'");
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const sql::Error&) {
        }
        throw;
    }
}

}  // namespace

bool hastable(const sql::Database& db, const char* table)
{
    sql::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    q.bind(1, std::string_view(table));
    return q.step();
}

bool hascolumn(const sql::Database& db, const char* column)
{
    sql::Statement q(db, "SELECT 1 FROM pragma_table_info('users') WHERE name = ?1");
    q.bind(1, std::string_view(column));
    return q.step();
}

namespace {

// A base from before the folded names and the last logon gets their
// columns, in one transaction, so that the host and a sysop's command that
// open it at once do it once. Two names that only the new folding makes the
// same (Émile and émile) both stay: the later one keeps no folded name and
// is found by its exact spelling, and the log says so.
void upgrade(sql::Database& db)
{
    if (hascolumn(db, "folded") && hascolumn(db, "lastlogon")) return;
    db.exec("BEGIN IMMEDIATE");
    try {
        if (!hascolumn(db, "lastlogon")) db.exec("ALTER TABLE users ADD COLUMN lastlogon INTEGER");
        if (!hascolumn(db, "folded")) {
            db.exec("ALTER TABLE users ADD COLUMN folded TEXT");
            sql::Statement all(db, "SELECT number, name FROM users ORDER BY number");
            sql::Statement set(db, "UPDATE users SET folded = ?2 WHERE number = ?1");
            std::vector<std::pair<std::int64_t, std::string>> users;
            while (all.step()) users.emplace_back(all.integer(0), all.text(1));
            std::vector<std::string> seen;
            for (const auto& [number, name] : users) {
                std::string key = foldname(name);
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                    logline("user base: user " + std::to_string(number) + " " + logname(name) +
                            " differs from an earlier name only in letter case; it is found by its exact spelling only");
                    continue;
                }
                seen.push_back(key);
                set.bind(1, number).bind(2, std::string_view(key));
                set.step();
                set.reset();
            }
        }
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (const sql::Error&) {
        }
        throw;
    }
}

sql::Database openbase(const std::filesystem::path& dir, sql::BusyWait wait)
{
    preparedatadir(dir, kUserBaseFile);
    try {
        sql::Database db(dir / kUserBaseFile, std::move(wait));
        db.exec(kSchema);
        try {
            upgrade(db);
            db.exec(kFoldedIndex);
        } catch (const sql::Error& e) {
            // A read-only base from before: matched as it was (see folded_).
            logline("user base: '" + (dir / kUserBaseFile).string() + "' cannot be brought up to date (" + e.what() +
                    "): names are matched by the letter case of A to Z only, and no logon time is kept");
        }
        try {
            db.exec(kTerminalSchema);
            addlayoutcolumn(db);
        } catch (const sql::Error&) {
            // A read-only base: see above.
        }
        try {
            migrate(db);
        } catch (const sql::BusyError&) {
            throw;
        } catch (const sql::Error& e) {
            logline("user base: '" + (dir / kUserBaseFile).string() + "' cannot be brought from version " +
                    std::to_string(schemaversion(db)) + " to " + std::to_string(latestschema()) + " (" + e.what() +
                    "): it is used as it is, without what the later versions bring (SSH keys, the sysop's marks)");
        }
        return db;
    } catch (const sql::BusyError& e) {
        // Still busy, for whoever can wait and try again.
        throw sql::BusyError("the user base '" + (dir / kUserBaseFile).string() + "' is held locked: " + e.what());
    } catch (const sql::Error& e) {
        throw std::runtime_error("cannot open the user base '" + (dir / kUserBaseFile).string() + "': " + e.what());
    }
}

constexpr char kUtf8[] = "utf8";
constexpr char kCp437[] = "cp437";
constexpr char kSplit[] = "split";
constexpr char kLines[] = "lines";

TerminalPrefs prefsfrom(std::int64_t ansi, const std::string& charset, std::int64_t chosen)
{
    TerminalPrefs prefs;
    if (ansi == 0 || ansi == 1) prefs.ansi = ansi == 1;
    if (charset == kUtf8) prefs.charset = Charset::Utf8;
    if (charset == kCp437) prefs.charset = Charset::Cp437;
    prefs.charsetchosen = prefs.charset && chosen != 0;
    return prefs;
}

UserRecord& view(UserBlob& blob) { return *reinterpret_cast<UserRecord*>(blob.data()); }
const UserRecord& view(const UserBlob& blob) { return *reinterpret_cast<const UserRecord*>(blob.data()); }

}  // namespace

UserBlob newuserrecord(std::string_view name)
{
    UserBlob blob{};
    UserRecord& record = view(blob);
    std::size_t n = std::min(name.size(), kNameSize - 1);
    std::memcpy(record.name, name.data(), n);
    record.screenwidth = kDefaultScreenWidth;
    return blob;
}

std::string recordname(const UserBlob& record)
{
    const UserRecord& r = view(record);
    return std::string(r.name, strnlen(r.name, kNameSize - 1));
}

word recordscreenwidth(const UserBlob& record) { return view(record).screenwidth; }

// By the folded name; a name the upgrade could not fold, by its exact
// spelling, which then wins over the folded name it shares.
constexpr char kByFolded[] =
    "SELECT number, name, passhash, record FROM users"
    " WHERE folded = ?1 OR (folded IS NULL AND name = ?2 COLLATE BINARY) ORDER BY folded IS NULL DESC LIMIT 1";
constexpr char kBySpelling[] = "SELECT number, name, passhash, record FROM users WHERE name = ?2";

UserBase::UserBase(const std::filesystem::path& dir, sql::BusyWait wait)
    : db_(openbase(dir, std::move(wait))),
      folded_(hascolumn(db_, "folded")),
      byname_(db_, folded_ ? kByFolded : kBySpelling),
      bynumber_(db_, "SELECT number, name, passhash, record FROM users WHERE number = ?1"),
      insert_(db_, folded_ ? "INSERT INTO users (name, passhash, record, folded) VALUES (?1, ?2, ?3, ?4)"
                           : "INSERT INTO users (name, passhash, record) VALUES (?1, ?2, ?3)"),
      update_(db_, "UPDATE users SET record = ?2 WHERE number = ?1")
{
}

std::optional<User> UserBase::one(sql::Statement& query)
{
    std::optional<User> user;
    if (query.step()) {
        User u;
        u.number = query.integer(0);
        u.name = query.text(1);
        u.passhash = query.text(2);
        auto blob = query.blob(3);
        if (blob.size() == u.record.size()) std::copy(blob.begin(), blob.end(), u.record.begin());
        user = std::move(u);
    }
    query.reset();
    return user;
}

std::optional<User> UserBase::byname(std::string_view name)
{
    std::string key = foldname(name);
    if (folded_) byname_.bind(1, std::string_view(key));
    byname_.bind(2, name);
    return one(byname_);
}

std::optional<User> UserBase::bynumber(std::int64_t number)
{
    bynumber_.bind(1, number);
    return one(bynumber_);
}

std::optional<User> UserBase::add(std::string_view name, const std::string& passhash)
{
    if (!validusername(name)) return std::nullopt;
    UserBlob record = newuserrecord(name);
    std::string key = foldname(name);
    insert_.bind(1, name).bind(2, std::string_view(passhash)).bind(3, std::span<const std::uint8_t>(record));
    if (folded_) insert_.bind(4, std::string_view(key));
    try {
        insert_.step();
    } catch (const sql::ConstraintError&) {
        insert_.reset();
        return std::nullopt;
    }
    insert_.reset();
    return bynumber(db_.lastrowid());
}

void UserBase::setscreenwidth(std::int64_t number, word width)
{
    auto user = bynumber(number);
    // Only a change is written: a logon on a base that cannot be written works.
    if (!user || view(user->record).screenwidth == width) return;
    view(user->record).screenwidth = width;
    update_.bind(1, number).bind(2, std::span<const std::uint8_t>(user->record));
    update_.step();
    update_.reset();
}

void UserBase::recordlogon(std::int64_t number, word width, std::int64_t when)
{
    auto user = bynumber(number);
    if (!user) return;
    if (!folded_) {
        // A base from before the logon times, which could not be brought up
        // to date, can be written the width at most.
        setscreenwidth(number, width);
        return;
    }
    view(user->record).screenwidth = width;
    sql::Statement q(db_, "UPDATE users SET record = ?2, lastlogon = ?3 WHERE number = ?1");
    q.bind(1, number).bind(2, std::span<const std::uint8_t>(user->record)).bind(3, when);
    q.step();
}

bool UserBase::setpasshash(std::int64_t number, const std::string& passhash)
{
    sql::Statement q(db_, "UPDATE users SET passhash = ?2 WHERE number = ?1");
    q.bind(1, number).bind(2, std::string_view(passhash));
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

bool UserBase::remove(std::int64_t number)
{
    db_.exec("BEGIN IMMEDIATE");
    try {
        // These tables are missing only in a base that cannot be written.
        for (const char* table : {"terminals", "publickeys"}) {
            if (!hastable(db_, table)) continue;
            sql::Statement t(db_, (std::string("DELETE FROM ") + table + " WHERE number = ?1").c_str());
            t.bind(1, number);
            t.step();
        }
        sql::Statement q(db_, "DELETE FROM users WHERE number = ?1");
        q.bind(1, number);
        q.step();
        bool gone = sqlite3_changes(db_.handle()) > 0;
        db_.exec("COMMIT");
        return gone;
    } catch (...) {
        try {
            db_.exec("ROLLBACK");
        } catch (const sql::Error&) {
        }
        throw;
    }
}

std::vector<UserListing> UserBase::list()
{
    bool terminals = false;
    {
        sql::Statement has(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'terminals'");
        terminals = has.step();
    }
    bool lastlogon = hascolumn(db_, "lastlogon");
    bool marks = hascolumn(db_, "sysop");
    std::string text = std::string("SELECT u.number, u.name, ") + (lastlogon ? "u.lastlogon" : "NULL") + ", " +
                       (marks ? "u.sysop, u.locked, " : "0, 0, ") +
                       (terminals ? "t.ansi, t.charset, t.chosen FROM users u LEFT JOIN terminals t ON t.number = u.number"
                                  : "NULL, NULL, NULL FROM users u") +
                       " ORDER BY u.number";
    sql::Statement q(db_, text.c_str());
    std::vector<UserListing> out;
    while (q.step()) {
        UserListing u;
        u.number = q.integer(0);
        u.name = q.text(1);
        if (!q.null(2)) u.lastlogon = q.integer(2);
        u.sysop = q.integer(3) != 0;
        u.locked = q.integer(4) != 0;
        if (!q.null(5)) u.terminal = prefsfrom(q.integer(5), q.text(6), q.integer(7));
        out.push_back(std::move(u));
    }
    return out;
}

sql::Statement& UserBase::prepared(std::optional<sql::Statement>& slot, const char* text)
{
    if (!slot) slot.emplace(db_, text);
    return *slot;
}

TerminalPrefs UserBase::terminal(std::string_view name)
{
    sql::Statement& q = prepared(terminal_,
                                 "SELECT t.ansi, t.charset, t.chosen FROM terminals t"
                                 " JOIN users u ON u.number = t.number WHERE u.name = ?1");
    TerminalPrefs prefs;
    q.bind(1, name);
    if (q.step()) prefs = prefsfrom(q.integer(0), q.text(1), q.integer(2));
    q.reset();
    try {
        sql::Statement& l = prepared(layout_,
                                     "SELECT t.chatlayout FROM terminals t JOIN users u ON u.number = t.number WHERE u.name = ?1");
        l.bind(1, name);
        if (l.step()) {
            if (l.text(0) == kSplit) prefs.layout = ChatLayout::Split;
            if (l.text(0) == kLines) prefs.layout = ChatLayout::Lines;
        }
        l.reset();
    } catch (const sql::Error&) {
        // An older base opened read-only has no layout column: no choice.
    }
    return prefs;
}

void UserBase::setterminal(std::string_view name, const TerminalPrefs& prefs)
{
    sql::Statement& q = prepared(setterminal_,
                                 "INSERT INTO terminals (number, ansi, charset, chosen)"
                                 " SELECT number, ?2, ?3, ?4 FROM users WHERE name = ?1"
                                 " ON CONFLICT (number) DO UPDATE SET"
                                 " ansi = excluded.ansi, charset = excluded.charset, chosen = excluded.chosen");
    std::string_view charset = "";  // not NULL: a terminal whose set is not asked (a browser) has none
    if (prefs.charset) charset = *prefs.charset == Charset::Utf8 ? kUtf8 : kCp437;
    q.bind(1, name)
        .bind(2, std::int64_t{prefs.ansi ? (*prefs.ansi ? 1 : 0) : -1})
        .bind(3, charset)
        .bind(4, std::int64_t{prefs.charset && prefs.charsetchosen ? 1 : 0});
    q.step();
    q.reset();
    sql::Statement& l = prepared(setlayout_,
                                 "UPDATE terminals SET chatlayout = ?2 WHERE number = (SELECT number FROM users WHERE name = ?1)");
    std::string_view layout = "";
    if (prefs.layout) layout = *prefs.layout == ChatLayout::Split ? kSplit : kLines;
    l.bind(1, name).bind(2, layout);
    l.step();
    l.reset();
}

std::vector<PublicKey> UserBase::keys(std::int64_t number)
{
    std::vector<PublicKey> out;
    if (!hastable(db_, "publickeys")) return out;
    sql::Statement q(db_,
                     "SELECT type, blob, comment, fingerprint, bits, added FROM publickeys WHERE number = ?1 ORDER BY id");
    q.bind(1, number);
    while (q.step())
        out.push_back(PublicKey{q.text(0), q.text(1), q.text(2), q.text(3), static_cast<int>(q.integer(4)), q.integer(5)});
    return out;
}

bool UserBase::haskey(std::int64_t number, const PublicKey& key)
{
    if (!hastable(db_, "publickeys")) return false;
    sql::Statement q(db_, "SELECT 1 FROM publickeys WHERE number = ?1 AND type = ?2 AND blob = ?3");
    q.bind(1, number).bind(2, std::string_view(key.type)).bind(3, std::string_view(key.blob));
    return q.step();
}

UserBase::KeyAdded UserBase::addkey(std::int64_t number, const PublicKey& key, std::int64_t when)
{
    db_.exec("BEGIN IMMEDIATE");
    try {
        KeyAdded result = KeyAdded::added;
        sql::Statement count(db_, "SELECT count(*), sum(fingerprint = ?2) FROM publickeys WHERE number = ?1");
        count.bind(1, number).bind(2, std::string_view(key.fingerprint));
        count.step();
        if (!count.null(1) && count.integer(1) > 0) {
            result = KeyAdded::already;
        } else if (static_cast<std::size_t>(count.integer(0)) >= kKeysPerUserMost) {
            result = KeyAdded::full;
        } else {
            sql::Statement q(db_,
                             "INSERT INTO publickeys (number, type, blob, fingerprint, bits, comment, added)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            q.bind(1, number)
                .bind(2, std::string_view(key.type))
                .bind(3, std::string_view(key.blob))
                .bind(4, std::string_view(key.fingerprint))
                .bind(5, std::int64_t{key.bits})
                .bind(6, std::string_view(key.comment))
                .bind(7, when);
            q.step();
        }
        db_.exec("COMMIT");
        return result;
    } catch (...) {
        try {
            db_.exec("ROLLBACK");
        } catch (const sql::Error&) {
        }
        throw;
    }
}

bool UserBase::removekey(std::int64_t number, std::string_view fingerprint)
{
    if (!hastable(db_, "publickeys")) return false;
    sql::Statement q(db_, "DELETE FROM publickeys WHERE number = ?1 AND fingerprint = ?2");
    q.bind(1, number).bind(2, fingerprint);
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

}  // namespace bbs
