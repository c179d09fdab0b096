/*
 * Keeps the users in an SQLite table: name, password hash, a fixed-size binary record and the
 * terminal preferences. Opening the base brings the table up to date before the statements are
 * prepared, and the methods then reuse those statements by binding, stepping and resetting them.
 * The record is read and changed in place through a structure view of its bytes.
 */
#include "bbs/userbase.h"

#include <algorithm>
#include <cstring>

namespace bbs {

namespace {

// NOCASE covers both uniqueness and lookups, so "Bob" and "BOB" are one user as far as ASCII
// letters go. AUTOINCREMENT keeps the number of a deleted user from being given out again.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users ("
    " number INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " passhash TEXT NOT NULL,"
    " record BLOB NOT NULL CHECK (length(record) = 620));";

// Columns added since the first user bases: NULL until known.
struct Added {
    const char* name;
    const char* alter;
};
constexpr Added kAdded[] = {
    {"ansi", "ALTER TABLE users ADD COLUMN ansi INTEGER"},
    {"charset", "ALTER TABLE users ADD COLUMN charset TEXT"},
    {"charsetchosen", "ALTER TABLE users ADD COLUMN charsetchosen INTEGER NOT NULL DEFAULT 0"},
};

sql::Database openbase(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    sql::Database db(dir / kUserBaseFile);
    db.exec(kSchema);
    // SQLite has no "ADD COLUMN IF NOT EXISTS", so the table is asked first; adding a column that
    // is already there would fail at the next start.
    for (const auto& column : kAdded) {
        sql::Statement has(db, "SELECT 1 FROM pragma_table_info('users') WHERE name = ?1");
        has.bind(1, std::string_view(column.name));
        if (!has.step()) db.exec(column.alter);
    }
    return db;
}

// The character set is stored as a word, so bases already written do not depend on the enum's
// numbering.
constexpr char kUtf8[] = "utf8";
constexpr char kCp437[] = "cp437";

// The view refers to the blob's own bytes: writing a field changes the blob, and the reference is
// good only as long as the blob lives.
UserRecord& view(UserBlob& blob) { return *reinterpret_cast<UserRecord*>(blob.data()); }
const UserRecord& view(const UserBlob& blob) { return *reinterpret_cast<const UserRecord*>(blob.data()); }

}  // namespace

bool validusername(std::string_view name)
{
    // The length limit leaves room for a closing zero in the record's name field. The empty case
    // must come first, as front() and back() need at least one character.
    if (name.empty() || name.size() >= kNameSize) return false;
    if (name.front() >= '0' && name.front() <= '9') return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    // As the logon takes names: any byte but the control bytes.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

UserBlob newuserrecord(std::string_view name)
{
    // Zeroing the whole blob also ends the name, since at most kNameSize - 1 bytes are copied over
    // it.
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

// The statements need an open database with the added columns in place. Members are initialised in
// the order the class declares them, not in that of this list, so db_ must be declared before the
// statements.
UserBase::UserBase(const std::filesystem::path& dir)
    : db_(openbase(dir)),
      byname_(db_, "SELECT number, name, passhash, record FROM users WHERE name = ?1"),
      bynumber_(db_, "SELECT number, name, passhash, record FROM users WHERE number = ?1"),
      insert_(db_, "INSERT INTO users (name, passhash, record) VALUES (?1, ?2, ?3)"),
      update_(db_, "UPDATE users SET record = ?2 WHERE number = ?1"),
      terminal_(db_, "SELECT ansi, charset, charsetchosen FROM users WHERE number = ?1"),
      setansi_(db_, "UPDATE users SET ansi = ?2 WHERE number = ?1"),
      setcharset_(db_, "UPDATE users SET charset = ?2, charsetchosen = ?3 WHERE number = ?1")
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
    // Reset only after the fields are copied out, as SQLite's column memory does not outlast it;
    // the statement is then ready for the next lookup.
    query.reset();
    return user;
}

std::optional<User> UserBase::byname(std::string_view name)
{
    byname_.bind(1, name);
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
    insert_.bind(1, name).bind(2, std::string_view(passhash)).bind(3, std::span<const std::uint8_t>(record));
    try {
        insert_.step();
    } catch (const sql::ConstraintError&) {
        // A name already taken ends here, and the failed insert must be reset before the statement
        // can be bound again.
        insert_.reset();
        return std::nullopt;
    }
    insert_.reset();
    // The number is the table's rowid, so the last inserted rowid is the new user's number.
    return bynumber(db_.lastrowid());
}

void UserBase::setscreenwidth(std::int64_t number, word width)
{
    auto user = bynumber(number);
    if (!user) return;
    // The whole record is read, changed in this one field and written back, which keeps its other
    // fields.
    view(user->record).screenwidth = width;
    update_.bind(1, number).bind(2, std::span<const std::uint8_t>(user->record));
    update_.step();
    update_.reset();
}

}  // namespace bbs

namespace bbs {

TerminalPrefs UserBase::terminal(std::int64_t number)
{
    TerminalPrefs prefs;
    terminal_.bind(1, number);
    if (terminal_.step()) {
        // NULL leaves the preference empty, which keeps "never answered" apart from a remembered
        // no. A number without a row gives wholly default preferences.
        if (!terminal_.null(0)) prefs.ansi = terminal_.integer(0) != 0;
        std::string charset = terminal_.text(1);
        if (charset == kUtf8) prefs.charset = Charset::Utf8;
        if (charset == kCp437) prefs.charset = Charset::Cp437;
        prefs.charsetchosen = terminal_.integer(2) != 0;
    }
    terminal_.reset();
    return prefs;
}

void UserBase::setansi(std::int64_t number, bool ansi)
{
    setansi_.bind(1, number).bind(2, std::int64_t{ansi ? 1 : 0});
    setansi_.step();
    setansi_.reset();
}

void UserBase::setcharset(std::int64_t number, Charset charset, bool chosen)
{
    // Set and chosen flag go in with one statement, so a stored set cannot end up with another's
    // flag.
    setcharset_.bind(1, number)
        .bind(2, std::string_view(charset == Charset::Utf8 ? kUtf8 : kCp437))
        .bind(3, std::int64_t{chosen ? 1 : 0});
    setcharset_.step();
    setcharset_.reset();
}

}  // namespace bbs
