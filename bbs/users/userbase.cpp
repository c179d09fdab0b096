#include "bbs/users/userbase.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bbs/users/datadir.h"

namespace bbs {

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users ("
    " number INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " passhash TEXT NOT NULL,"
    " record BLOB NOT NULL CHECK (length(record) = 620));";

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

// The chat layout the user chose, a column that came after the terminals
// table: added at the first open of an older base, and nothing at every open
// after (it looks for the column first).
void addlayoutcolumn(sql::Database& db)
{
    sql::Statement has(db, "SELECT 1 FROM pragma_table_info('terminals') WHERE name = 'layout'");
    if (has.step()) return;
    db.exec("ALTER TABLE terminals ADD COLUMN layout TEXT NOT NULL DEFAULT 'lines'");
}

sql::Database openbase(const std::filesystem::path& dir)
{
    preparedatadir(dir, kUserBaseFile);
    try {
        sql::Database db(dir / kUserBaseFile);
        db.exec(kSchema);
        try {
            db.exec(kTerminalSchema);
            addlayoutcolumn(db);
        } catch (const sql::Error&) {
            // A read-only base: see above.
        }
        return db;
    } catch (const sql::Error& e) {
        throw std::runtime_error("cannot open the user base '" + (dir / kUserBaseFile).string() + "': " + e.what());
    }
}

constexpr char kUtf8[] = "utf8";
constexpr char kCp437[] = "cp437";
constexpr char kSplit[] = "split";
constexpr char kLines[] = "lines";

UserRecord& view(UserBlob& blob) { return *reinterpret_cast<UserRecord*>(blob.data()); }
const UserRecord& view(const UserBlob& blob) { return *reinterpret_cast<const UserRecord*>(blob.data()); }

}  // namespace

bool validusername(std::string_view name)
{
    if (name.empty() || name.size() >= kNameSize) return false;
    if (name.front() >= '0' && name.front() <= '9') return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    // As the logon takes names: any byte but the control bytes and FFh.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == 0xFF) return false;
    return true;
}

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

UserBase::UserBase(const std::filesystem::path& dir)
    : db_(openbase(dir)),
      byname_(db_, "SELECT number, name, passhash, record FROM users WHERE name = ?1"),
      bynumber_(db_, "SELECT number, name, passhash, record FROM users WHERE number = ?1"),
      insert_(db_, "INSERT INTO users (name, passhash, record) VALUES (?1, ?2, ?3)"),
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
    if (q.step()) {
        std::int64_t ansi = q.integer(0);
        if (ansi == 0 || ansi == 1) prefs.ansi = ansi == 1;
        std::string charset = q.text(1);
        if (charset == kUtf8) prefs.charset = Charset::Utf8;
        if (charset == kCp437) prefs.charset = Charset::Cp437;
        prefs.charsetchosen = prefs.charset && q.integer(2) != 0;
    }
    q.reset();
    try {
        sql::Statement& l = prepared(layout_,
                                     "SELECT t.layout FROM terminals t JOIN users u ON u.number = t.number WHERE u.name = ?1");
        l.bind(1, name);
        if (l.step() && l.text(0) == kSplit) prefs.layout = ChatLayout::Split;
        l.reset();
    } catch (const sql::Error&) {
        // An older base opened read-only has no layout column: lines, as before it.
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
                                 "UPDATE terminals SET layout = ?2 WHERE number = (SELECT number FROM users WHERE name = ?1)");
    l.bind(1, name).bind(2, std::string_view(prefs.layout == ChatLayout::Split ? kSplit : kLines));
    l.step();
    l.reset();
}

}  // namespace bbs
