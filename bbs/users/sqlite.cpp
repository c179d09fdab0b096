#include "bbs/users/sqlite.h"

#include <sqlite3.h>

namespace bbs::sql {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc)
{
    // Without a connection only the code's general text can be had. The text is copied because
    // SQLite owns the original.
    std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code: a unique violation arrives as 2067, and 2067 & 0xFF is 19,
    // SQLITE_CONSTRAINT.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) throw ConstraintError(what);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) throw BusyError(what);
    throw Error(what);
}

int busy(void* wait, int tries) { return static_cast<BusyWait*>(wait)->pause(tries) ? 1 : 0; }

}  // namespace

// The v2 close lets the connection linger until its last statement is finalized, so the two may be
// destroyed in either order.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::Database(const std::filesystem::path& file, BusyWait wait) : wait_(std::make_unique<BusyWait>(std::move(wait)))
{
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail(raw, rc);
    // A sysop tool may write while the host runs; wait for it briefly. (The
    // host asks its user base only from a worker thread, never from its
    // event loop, so this wait holds up no other caller.)
    if (wait_->pause) {
        sqlite3_busy_handler(raw, &busy, wait_.get());
    } else {
        sqlite3_busy_timeout(raw, static_cast<int>(wait_->most.count()));
    }
    sqlite3_extended_result_codes(raw, 1);
}

void Database::exec(const char* sql)
{
    int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_.get(), rc);
}

std::int64_t Database::lastrowid() const { return sqlite3_last_insert_rowid(db_.get()); }

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Statement::Statement(const Database& db, const char* sql) : db_(db.handle())
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
    stmt_.reset(raw);
    if (rc != SQLITE_OK) fail(db_, rc);
}

// Parameter indexes start at 1, while the columns read after a step start at 0.
Statement& Statement::bind(int index, std::int64_t value)
{
    int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before step().
Statement& Statement::bind(int index, std::string_view text)
{
    // SQLite binds a null pointer as NULL: an empty text must point somewhere.
    int rc = sqlite3_bind_text(stmt_.get(), index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob)
{
    int rc = sqlite3_bind_blob(stmt_.get(), index, blob.data(), static_cast<int>(blob.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Readies the statement for another run before the exception leaves; the connection still
    // holds the error of the failed step.
    sqlite3_reset(stmt_.get());
    fail(db_, rc);
}

void Statement::reset()
{
    sqlite3_reset(stmt_.get());
    // A reset alone keeps the old values, which a later run that binds fewer parameters would use
    // again.
    sqlite3_clear_bindings(stmt_.get());
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

bool Statement::null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::string Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    // The length is asked after the text, since fetching the text may convert it, and it keeps
    // zero bytes inside. NULL reads as an empty string; null() tells them apart.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)))
             : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const
{
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), column));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column));
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

}  // namespace bbs::sql
