#include "bbs/users/migrations.h"

#include <string>

#include "bbs/users/userbase_schema.h"

namespace bbs {

namespace {

struct Migration {
    const char* what;   // what it brings, for a reader of this list
    const char* sql;    // fixed text of this program's, or null for `run`
    void (*run)(sql::Database&) = nullptr;  // a step that needs more than fixed text
};

// Step N brings the base to version N.
constexpr Migration kMigrations[] = {
    // 1: the SSH public keys a user signs in with (bbs/users/public_key.h).
    // A key is found by its type and base64 as libssh writes them back; the
    // fingerprint names it in the user's list and for removal.
    {"public keys",
     "CREATE TABLE IF NOT EXISTS publickeys ("
     " id INTEGER PRIMARY KEY AUTOINCREMENT,"
     " number INTEGER NOT NULL REFERENCES users(number),"
     " type TEXT NOT NULL,"
     " blob TEXT NOT NULL,"
     " fingerprint TEXT NOT NULL,"
     " bits INTEGER NOT NULL,"
     " comment TEXT NOT NULL DEFAULT '',"
     " added INTEGER NOT NULL,"
     " UNIQUE (number, fingerprint));"
     "CREATE INDEX IF NOT EXISTS publickeys_key ON publickeys (type, blob);"},
    // 2: the sysop's marks (bbs/users/userbase_board.cpp): the users' columns
    // sysop, locked, lastfrom and failures, the bans and the settings.
    {"sysop's marks", nullptr, addboardmarks},
};

}  // namespace

int latestschema() { return static_cast<int>(std::size(kMigrations)); }

int schemaversion(const sql::Database& db)
{
    sql::Statement q(db, "PRAGMA user_version");
    return q.step() ? static_cast<int>(q.integer(0)) : 0;
}

void migrate(sql::Database& db)
{
    if (schemaversion(db) >= latestschema()) return;
    for (int version = 1; version <= latestschema(); ++version) {
        db.exec("BEGIN IMMEDIATE");
        try {
            // Read again inside the lock: another process may have run it meanwhile.
            if (schemaversion(db) < version) {
                const Migration& m = kMigrations[version - 1];
                if (m.run) m.run(db);
                else db.exec(m.sql);
                db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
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
}

}  // namespace bbs
