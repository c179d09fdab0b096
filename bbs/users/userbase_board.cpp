// The sysop's marks in the user base: a user's sysop rights and lock, what a
// logon is told of the last one (its address, the wrong passwords since),
// the bans, and the board's settings. Columns of the users table and tables
// of their own, which migration 2 brings (bbs/users/migrations.cpp).
#include <sqlite3.h>

#include "bbs/users/userbase.h"
#include "bbs/users/userbase_schema.h"

namespace bbs {

namespace {

constexpr char kBansSchema[] =
    "CREATE TABLE IF NOT EXISTS bans ("
    " address TEXT NOT NULL,"
    " bits INTEGER NOT NULL,"
    " PRIMARY KEY (address, bits));";
constexpr char kSettingsSchema[] =
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);";

}  // namespace

void addboardmarks(sql::Database& db)
{
    if (!hascolumn(db, "sysop")) db.exec("ALTER TABLE users ADD COLUMN sysop INTEGER NOT NULL DEFAULT 0");
    if (!hascolumn(db, "locked")) db.exec("ALTER TABLE users ADD COLUMN locked INTEGER NOT NULL DEFAULT 0");
    if (!hascolumn(db, "lastfrom")) db.exec("ALTER TABLE users ADD COLUMN lastfrom TEXT");
    if (!hascolumn(db, "failures")) db.exec("ALTER TABLE users ADD COLUMN failures INTEGER NOT NULL DEFAULT 0");
    db.exec(kBansSchema);
    db.exec(kSettingsSchema);
}

bool UserBase::setsysop(std::int64_t number, bool sysop)
{
    sql::Statement q(db_, "UPDATE users SET sysop = ?2 WHERE number = ?1");
    q.bind(1, number).bind(2, std::int64_t{sysop ? 1 : 0});
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

bool UserBase::setlocked(std::int64_t number, bool locked)
{
    sql::Statement q(db_, "UPDATE users SET locked = ?2 WHERE number = ?1");
    q.bind(1, number).bind(2, std::int64_t{locked ? 1 : 0});
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

bool UserBase::issysop(std::string_view name)
{
    auto user = byname(name);
    if (!user) return false;
    sql::Statement q(db_, "SELECT sysop FROM users WHERE number = ?1");
    q.bind(1, user->number);
    return q.step() && q.integer(0) != 0;
}

std::optional<LogonFacts> UserBase::logon(std::string_view name, word width, std::int64_t when, const std::string& address)
{
    auto user = byname(name);
    if (!user) return std::nullopt;
    LogonFacts facts;
    // A base from before the marks that could not take them has none to read.
    const bool marks = hascolumn(db_, "failures");
    if (marks) {
        sql::Statement q(db_, "SELECT sysop, locked, lastlogon, lastfrom, failures FROM users WHERE number = ?1");
        q.bind(1, user->number);
        if (!q.step()) return std::nullopt;
        facts.sysop = q.integer(0) != 0;
        facts.locked = q.integer(1) != 0;
        if (!q.null(2)) facts.lastlogon = q.integer(2);
        if (!q.null(3)) facts.lastfrom = q.text(3);
        facts.failures = q.integer(4);
    }
    if (facts.locked) return facts;
    // A base that cannot be written still lets the user on.
    try {
        recordlogon(user->number, width, when);
        if (marks) {
            sql::Statement q(db_, "UPDATE users SET lastfrom = ?2, failures = 0 WHERE number = ?1");
            q.bind(1, user->number).bind(2, std::string_view(address));
            q.step();
        }
    } catch (const sql::Error& e) {
        facts.notkept = e.what();
    }
    return facts;
}

void UserBase::countfailure(std::string_view name)
{
    auto user = byname(name);
    if (!user) return;
    sql::Statement q(db_, "UPDATE users SET failures = failures + 1 WHERE number = ?1");
    q.bind(1, user->number);
    q.step();
}

bool UserBase::addban(const BanEntry& ban)
{
    sql::Statement q(db_, "INSERT OR IGNORE INTO bans (address, bits) VALUES (?1, ?2)");
    q.bind(1, std::string_view(ban.address)).bind(2, std::int64_t{ban.bits});
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

bool UserBase::removeban(const BanEntry& ban)
{
    sql::Statement q(db_, "DELETE FROM bans WHERE address = ?1 AND bits = ?2");
    q.bind(1, std::string_view(ban.address)).bind(2, std::int64_t{ban.bits});
    q.step();
    return sqlite3_changes(db_.handle()) > 0;
}

std::vector<BanEntry> UserBase::bans()
{
    std::vector<BanEntry> out;
    if (!hastable(db_, "bans")) return out;
    sql::Statement q(db_, "SELECT address, bits FROM bans ORDER BY rowid");
    while (q.step()) out.push_back(BanEntry{q.text(0), static_cast<int>(q.integer(1))});
    return out;
}

std::optional<std::string> UserBase::setting(std::string_view key)
{
    if (!hastable(db_, "settings")) return std::nullopt;
    sql::Statement q(db_, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    return q.text(0);
}

void UserBase::setsetting(std::string_view key, std::string_view value)
{
    sql::Statement q(db_, "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    q.bind(1, key).bind(2, value);
    q.step();
}

}  // namespace bbs
