// The user base against a real SQLite file in a fresh directory.
#include "bbs/log/log.h"
#include "bbs/users/busy_wait.h"
#include "bbs/users/migrations.h"
#include "bbs/users/password.h"
#include "bbs/users/sqlite.h"
#include "bbs/users/sysop.h"
#include "bbs/users/userbase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "tests/bbs/manual_clock.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;
using bbs::HashCost;
using bbs::UserBase;

class UserBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/orvane-userbase-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        dir = root / "nested" / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    std::string hash(const char* password) { return bbs::hashpassword(password, HashCost::minimal); }

    fs::path root;
    fs::path dir;
};

TEST_F(UserBaseTest, CreatesItsDirectoryAndNumbersUsersFromOne)
{
    UserBase base(dir);
    EXPECT_TRUE(fs::exists(dir / bbs::kUserBaseFile));
    auto alice = base.add("Alice", hash("a"));
    auto bob = base.add("Bob", hash("b"));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(alice->number, 1);
    EXPECT_EQ(bob->number, 2);
    EXPECT_EQ(base.bynumber(2)->name, "Bob");
    EXPECT_FALSE(base.bynumber(3));
    EXPECT_FALSE(base.byname("Carol"));
}

unsigned modeof(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string readfile(const fs::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The base holds the password hashes: whatever the umask, only the host's
// own user may reach the directory and the file.
TEST_F(UserBaseTest, ANewBaseIsForTheHostsUserOnly)
{
    const mode_t old = ::umask(0);
    {
        UserBase base(dir);
        ASSERT_TRUE(base.add("Alice", hash("a")));
    }
    ::umask(old);
    EXPECT_EQ(modeof(dir), 0700u);
    EXPECT_EQ(modeof(dir / bbs::kUserBaseFile), 0600u);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(modeof(entry.path()) & 077, 0u) << entry.path();
}

// A base that others may read is used as it is, with a warning in the log
// for each path, naming it and its mode.
TEST_F(UserBaseTest, LooserModesOfAnExistingBaseAreLogged)
{
    { UserBase base(dir); }
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(dir / bbs::kUserBaseFile, fs::perms(0644));
    bbs::logto(root / "log");
    {
        UserBase base(dir);
        EXPECT_TRUE(base.add("Alice", hash("a")));
    }
    bbs::logto({});
    const std::string log = readfile(root / "log");
    EXPECT_THAT(log, HasSubstr("warning: '" + dir.string() + "' has mode 0755")) << log;
    EXPECT_THAT(log, HasSubstr("warning: '" + (dir / bbs::kUserBaseFile).string() + "' has mode 0644")) << log;
    EXPECT_EQ(modeof(dir / bbs::kUserBaseFile), 0644u);  // left as the sysop set it
}

TEST_F(UserBaseTest, ADirectoryThatCannotBeMadeIsNamedInTheError)
{
    for (const fs::path& bad : {fs::path("/proc/orvane-data"), root / "file" / "data"}) {
        std::ofstream(root / "file") << "x";
        try {
            UserBase base(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(std::string(e.what()), HasSubstr("'" + bad.string() + "'")) << e.what();
        }
    }
}

TEST_F(UserBaseTest, NamesAreUniqueAndFoundCaseBlind)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("Alice Smith", hash("a")));
    for (const char* other : {"Alice Smith", "alice smith", "ALICE SMITH"}) {
        EXPECT_FALSE(base.add(other, hash("x"))) << other;
        auto found = base.byname(other);
        ASSERT_TRUE(found) << other;
        EXPECT_EQ(found->name, "Alice Smith");
        EXPECT_EQ(found->number, 1);
    }
    EXPECT_FALSE(base.byname("Alice"));
}

TEST_F(UserBaseTest, RefusesNamesACallerCouldNotUse)
{
    UserBase base(dir);
    const std::string cases[] = {"", "7of9", " Lead", "Trail ", std::string(32, 'x'), "tab\there", "bell\a", "del\x7f"};
    for (const auto& name : cases) EXPECT_FALSE(base.add(name, hash("x"))) << '"' << name << '"';
    EXPECT_TRUE(base.add(std::string(31, 'x'), hash("x")));
    EXPECT_TRUE(base.add("K\x94nig", hash("x")));   // an 8-bit letter is a letter
}

TEST_F(UserBaseTest, QuotesInANameAreJustCharacters)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("Bob", hash("b")));
    ASSERT_TRUE(base.add("x' OR '1'='1", hash("x")));
    EXPECT_EQ(base.byname("x' OR '1'='1")->number, 2);
    EXPECT_FALSE(base.byname("' OR 1=1 --"));
}

TEST_F(UserBaseTest, RecordCarriesNameAndScreenWidthAcrossReopening)
{
    {
        UserBase base(dir);
        auto user = base.add("Carol", hash("c"));
        ASSERT_TRUE(user);
        EXPECT_EQ(bbs::recordname(user->record), "Carol");
        EXPECT_EQ(bbs::recordscreenwidth(user->record), bbs::kDefaultScreenWidth);
        base.setscreenwidth(user->number, 132);
    }
    UserBase again(dir);
    auto user = again.byname("carol");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->record.size(), sizeof(UserRecord));
    EXPECT_EQ(bbs::recordname(user->record), "Carol");
    EXPECT_EQ(bbs::recordscreenwidth(user->record), 132);
}

TEST_F(UserBaseTest, KeepsOnlyAHashOfThePassword)
{
    const char* password = "correct horse battery";
    {
        UserBase base(dir);
        auto user = base.add("Dave", hash(password));
        ASSERT_TRUE(user);
        EXPECT_EQ(user->passhash.rfind("$argon2id$", 0), 0u) << user->passhash;
        EXPECT_TRUE(bbs::verifypassword(user->passhash, password));
        EXPECT_FALSE(bbs::verifypassword(user->passhash, "correct horse batter"));
        EXPECT_FALSE(bbs::verifypassword(user->passhash, ""));
    }
    std::ifstream file(dir / bbs::kUserBaseFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_THAT(bytes, HasSubstr("Dave"));
    EXPECT_THAT(bytes, Not(HasSubstr(password)));
}

// The sysop's commands from the shell, one after another on one base, as a
// sysop would type them: each case is a command, the password lines on its
// standard input, the status, and what its one line says.
TEST_F(UserBaseTest, SysopCommandsFromTheShell)
{
    using Action = bbs::SysopCommand::Action;
    struct Case {
        Action action;
        std::string name;   // as the shell gives it (UTF-8)
        const char* input;
        int status;
        std::string says;   // on standard output when 0, else on standard error
    };
    const Case cases[] = {
        {Action::add, "Erin", "erin's secret\n", 0, "added user 1 Erin\n"},
        {Action::add, "erin", "other password\n", 1, "orvane: the name 'erin' is taken\n"},
        {Action::add, "Frank", "\n", 1, "orvane: the password is empty\n"},
        {Action::add, "Frank", "", 1, "orvane: no password on standard input\n"},
        {Action::add, "Frank", "short\n", 1, "orvane: the password is shorter than 8 characters (--min-password)\n"},
        {Action::add, "9lives", "long enough\n", 2,
         "orvane: the name '9lives' cannot be a user name: a name does not start with a digit\n"},
        {Action::add, "NEW", "long enough\n", 2,
         "orvane: the name 'NEW' cannot be a user name: \"new\" is the word for registering a new name, not a name\n"},
        // Names from the shell are UTF-8 here and kept in CP437.
        {Action::add, "\xc3\x89lodie", "\xc3\xa9t\xc3\xa9 \xc3\xa0 Paris\n", 0, "added user 2 \xc3\x89lodie\n"},
        {Action::add, "\xc5\x81ukasz", "long enough\n", 2,
         "orvane: the name '\xc5\x81ukasz' cannot be a user name: '\xc5\x81' is not in the board's character set (CP437)\n"},
        {Action::add, "Bj\xf6rn", "long enough\n", 2,
         "orvane: the name 'Bj\xf6rn' is not text in the shell's character set (UTF-8)\n"},
        {Action::add, "Zo\xc3\xab", "\xe2\x82\xac uro sign\n", 1,
         "orvane: the password holds a character that is not in the board's character set (CP437), which no caller "
         "could type\n"},
        {Action::setpassword, "ERIN", "a new secret\n", 0, "new password for user 1 Erin\n"},
        {Action::setpassword, "Gina", "a new secret\n", 1, "orvane: there is no user 'Gina'\n"},
        {Action::remove, "\xc3\xa9LODIE", "", 0, "deleted user 2 \xc3\x89lodie\n"},
        {Action::remove, "\xc3\xa9lodie", "", 1, "orvane: there is no user '\xc3\xa9lodie'\n"},
    };
    bbs::logto(root / "log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::ostringstream out, err;
        bbs::SysopCommand command{c.action, c.name, dir, HashCost::minimal, 8, "UTF-8"};
        EXPECT_EQ(bbs::runsysop(command, in, out, err), c.status);
        EXPECT_EQ(c.status == 0 ? out.str() : err.str(), c.says);
        EXPECT_EQ(c.status == 0 ? err.str() : out.str(), "");
    }
    bbs::logto({});
    UserBase base(dir);
    auto erin = base.byname("Erin");
    ASSERT_TRUE(erin);
    EXPECT_TRUE(bbs::verifypassword(erin->passhash, "a new secret"));
    EXPECT_FALSE(bbs::verifypassword(erin->passhash, "erin's secret"));
    EXPECT_FALSE(base.byname("Frank"));
    EXPECT_FALSE(base.byname("\x90lodie"));
    // Every change is in the log, the name in UTF-8; no password ever is.
    const std::string log = readfile(root / "log");
    EXPECT_THAT(log, HasSubstr("): added user 1 Erin\n"));
    EXPECT_THAT(log, HasSubstr("): added user 2 \xc3\x89lodie\n"));
    EXPECT_THAT(log, HasSubstr("): new password for user 1 Erin\n"));
    EXPECT_THAT(log, HasSubstr("): deleted user 2 \xc3\x89lodie\n"));
    EXPECT_THAT(log, Not(HasSubstr("secret")));
    EXPECT_THAT(log, Not(HasSubstr("taken")));  // what changed nothing is not logged
}

// Another program (the running host, a backup) holds the base locked past
// the busy time-out (a short one here: the command's wait is not what is
// tested): the command says so in one line and changes nothing.
TEST_F(UserBaseTest, ASysopCommandOnABaseHeldLockedSaysItIsBusy)
{
    { UserBase base(dir); }
    bbs::sql::Database other(dir / bbs::kUserBaseFile);
    other.exec("BEGIN EXCLUSIVE");
    std::istringstream in("long enough\n");
    std::ostringstream out, err;
    bbs::SysopCommand command{bbs::SysopCommand::Action::add, "Ivy", dir, HashCost::minimal, 8, "UTF-8"};
    command.busytimeout = std::chrono::milliseconds(20);
    EXPECT_EQ(bbs::runsysop(command, in, out, err), 1);
    EXPECT_EQ(err.str(), "orvane: the user base is busy (another program holds it locked); try again in a moment\n");
    EXPECT_EQ(out.str(), "");
    other.exec("ROLLBACK");
    EXPECT_FALSE(UserBase(dir).byname("Ivy"));
}

// The host's wait for another program's lock is counted on the board's
// clock from when the loop asked: it lasts while the clock stands still,
// however many times SQLite tries the lock, and ends (busy) once the clock
// has moved past its end; a clock that stands still leaves it to real time,
// which ends it too.
TEST_F(UserBaseTest, TheHostsWaitForALockEndsOnTheBoardsClockOrInRealTime)
{
    { UserBase base(dir); }
    bbs::sql::Database other(dir / bbs::kUserBaseFile);
    other.exec("BEGIN EXCLUSIVE");
    std::atomic<int> tries{0};
    std::atomic<bool> done{false}, busy{false};
    // A call as the user base's worker makes it, asked at `asked`.
    auto call = [&](bbs::BoardBusyWait& wait, bbs::Clock::time_point asked) {
        auto counted = wait.wait();
        counted.pause = [&tries, pause = counted.pause](int n) {
            ++tries;
            return pause(n);
        };
        try {
            wait.begin(asked);
            UserBase base(dir, std::move(counted));
            base.add("Ivy", hash("a"));
        } catch (const bbs::sql::BusyError&) {
            busy = true;
        }
        done = true;
    };
    asio::io_context io;
    auto running = asio::make_work_guard(io);  // the loop idles while the worker tries
    bbs::unit::ManualClock clock(io);
    bbs::BoardBusyWait board(clock, std::chrono::seconds(2));
    std::thread worker(call, std::ref(board), board.asked());
    // The board's time stands still: SQLite tries the lock again and again.
    while (tries < 4) io.run_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done);
    clock.advance(std::chrono::seconds(2));
    while (!done) io.run_for(std::chrono::milliseconds(5));
    worker.join();
    EXPECT_TRUE(busy);

    // A clock that stands still: real time ends the wait.
    done = busy = false;
    asio::io_context stopped;
    bbs::unit::ManualClock still(stopped);
    bbs::BoardBusyWait alone(still, std::chrono::milliseconds(30));
    std::thread unanswered(call, std::ref(alone), alone.asked());
    unanswered.join();
    EXPECT_TRUE(busy);
    other.exec("ROLLBACK");
    EXPECT_FALSE(UserBase(dir).byname("Ivy"));
}

// A password set from a UTF-8 shell is the one a caller types: the terminal
// layer hands the host its keys in CP437.
TEST_F(UserBaseTest, APasswordFromTheShellIsKeptAsCallersTypeIt)
{
    std::istringstream in("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n");
    std::ostringstream out, err;
    bbs::SysopCommand command{bbs::SysopCommand::Action::add, "Hanna", dir, HashCost::minimal, 8, "UTF-8"};
    ASSERT_EQ(bbs::runsysop(command, in, out, err), 0) << err.str();
    UserBase base(dir);
    auto hanna = base.byname("hanna");
    ASSERT_TRUE(hanna);
    EXPECT_TRUE(bbs::verifypassword(hanna->passhash, "Gr\x81\xe1" "e aus K\x94ln"));
}

// The list: name, last logon and character set, in the shell's character set.
TEST_F(UserBaseTest, SysopListsTheUsers)
{
    {
        UserBase base(dir);
        ASSERT_TRUE(base.add("Anna", hash("a")));
        ASSERT_TRUE(base.add("Bj\x94rn", hash("b")));
        base.recordlogon(1, 80, 1798000000);
        bbs::TerminalPrefs prefs;
        prefs.charset = bbs::Charset::Utf8;
        prefs.charsetchosen = true;
        base.setterminal("Anna", prefs);
    }
    std::istringstream in;
    std::ostringstream out, err;
    bbs::SysopCommand command{bbs::SysopCommand::Action::list, "", dir, HashCost::minimal, 8, "UTF-8"};
    ASSERT_EQ(bbs::runsysop(command, in, out, err), 0) << err.str();
    std::istringstream lines(out.str());
    std::string header, anna, bjorn, more;
    std::getline(lines, header);
    std::getline(lines, anna);
    std::getline(lines, bjorn);
    EXPECT_FALSE(std::getline(lines, more)) << out.str();
    EXPECT_THAT(header, HasSubstr("last logon"));
    EXPECT_THAT(anna, ::testing::MatchesRegex(" *1  Anna +20[0-9-]+T[0-9:]+[+-][0-9:]+  UTF-8 \\(chosen\\)"));
    EXPECT_THAT(bjorn, ::testing::MatchesRegex(" *2  Bj\xc3\xb6rn +never +not known yet"));
    // The columns line up by characters (ö is two bytes of UTF-8).
    auto column = [](const std::string& line, std::size_t at) {
        return std::count_if(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    EXPECT_EQ(column(anna, anna.find("20")), column(bjorn, bjorn.find("never")));
}

// A web caller's terminal is known to be UTF-8 and sets no character set of
// the user's: what is kept then is the colour answer alone.
TEST_F(UserBaseTest, TerminalKeptWithoutACharacterSet)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("Wendy", hash("w")));
    bbs::TerminalPrefs colour;
    colour.ansi = true;
    EXPECT_NO_THROW(base.setterminal("Wendy", colour));
    EXPECT_EQ(base.terminal("wendy"), colour);
    auto listed = base.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].terminal.charset);
}

// Letter case is blind for every CP437 letter with a case pair, in the
// base's unique names as in its look-ups.
TEST_F(UserBaseTest, NamesAreFoundWithoutRegardToCaseForEveryCp437Letter)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("\x82lodie", hash("e")));          // élodie
    ASSERT_TRUE(base.add("Bj\x94rn \x99s\xe1", hash("b")));  // Björn Ösß
    ASSERT_TRUE(base.add("Se\xa4or", hash("s")));           // Señor
    EXPECT_FALSE(base.add("\x90LODIE", hash("x")));         // ÉLODIE
    EXPECT_EQ(base.byname("\x90LODIE")->number, 1);
    EXPECT_EQ(base.byname("BJ\x99RN \x94S\xe1")->number, 2);
    EXPECT_EQ(base.byname("SE\xa5OR")->number, 3);
    EXPECT_FALSE(base.byname("Bjorn \x99s\xe1"));             // a letter is not its accented one
    EXPECT_FALSE(base.add("new", hash("x")));
}

// A base from before the folded names: opened, it is brought up to date and
// keeps every user, even two names only the new rule makes the same.
TEST_F(UserBaseTest, ABaseFromBeforeTheFoldedNamesIsBroughtUpToDate)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700));
    {
        bbs::sql::Database old(dir / bbs::kUserBaseFile);
        old.exec("CREATE TABLE users (number INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " name TEXT NOT NULL UNIQUE COLLATE NOCASE, passhash TEXT NOT NULL,"
                 " record BLOB NOT NULL CHECK (length(record) = 620));");
        for (const char* name : {"\x82mile", "\x90mile", "Zoe"}) {
            bbs::sql::Statement add(old, "INSERT INTO users (name, passhash, record) VALUES (?1, ?2, ?3)");
            auto record = bbs::newuserrecord(name);
            add.bind(1, std::string_view(name)).bind(2, std::string_view("h")).bind(3, std::span<const std::uint8_t>(record));
            add.step();
        }
    }
    bbs::logto(root / "log");
    {
        UserBase base(dir);
        EXPECT_EQ(base.byname("\x82MILE")->number, 1);
        EXPECT_EQ(base.byname("\x90mile")->number, 2);  // by its exact spelling
        EXPECT_EQ(base.byname("zoe")->number, 3);
        base.recordlogon(3, 80, 1798000000);
        EXPECT_EQ(base.list().at(2).lastlogon, 1798000000);
    }
    bbs::logto({});
    EXPECT_THAT(readfile(root / "log"), HasSubstr("user 2 \xc3\x89mile differs from an earlier name only in letter case"));
    UserBase again(dir);  // once brought up to date, it stays so
    EXPECT_EQ(again.byname("ZOE")->number, 3);
}

TEST(PasswordHash, SaltsEachHashAndRejectsGarbage)
{
    std::string first = bbs::hashpassword("same", HashCost::minimal);
    std::string second = bbs::hashpassword("same", HashCost::minimal);
    EXPECT_NE(first, second);
    EXPECT_TRUE(bbs::verifypassword(second, "same"));
    EXPECT_FALSE(bbs::verifypassword("not a hash", "same"));
    EXPECT_FALSE(bbs::verifypassword(std::string(500, '$'), "same"));
}

}  // namespace

namespace {

// A base as the host made it before the chat layout was kept: its terminals
// table without the layout column, one user in it with a character set; or,
// with `oldlayout`, as it was when the layout column was `layout`, every
// kept terminal 'lines' unless the user chose split (Olga split, Per lines).
void makeolderbase(const fs::path& dir, bool oldlayout = false)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    bbs::sql::Database db(dir / bbs::kUserBaseFile);
    db.exec("CREATE TABLE users (number INTEGER PRIMARY KEY AUTOINCREMENT,"
            " name TEXT NOT NULL UNIQUE COLLATE NOCASE, passhash TEXT NOT NULL,"
            " record BLOB NOT NULL CHECK (length(record) = 620));"
            "CREATE TABLE terminals (number INTEGER PRIMARY KEY REFERENCES users(number),"
            " ansi INTEGER NOT NULL DEFAULT -1, charset TEXT NOT NULL DEFAULT '',"
            " chosen INTEGER NOT NULL DEFAULT 0);"
            "INSERT INTO users (name, passhash, record) VALUES ('Olga', 'x', zeroblob(620));"
            "INSERT INTO terminals (number, ansi, charset, chosen) VALUES (1, 1, 'utf8', 1);");
    if (oldlayout)
        db.exec("ALTER TABLE terminals ADD COLUMN layout TEXT NOT NULL DEFAULT 'lines';"
                "UPDATE terminals SET layout = 'split' WHERE number = 1;"
                "INSERT INTO users (name, passhash, record) VALUES ('Per', 'x', zeroblob(620));"
                "INSERT INTO terminals (number, ansi, charset, chosen) VALUES (2, 1, 'cp437', 0);");
    fs::permissions(dir / bbs::kUserBaseFile, fs::perms::owner_read | fs::perms::owner_write);
}

int layoutcolumns(const fs::path& dir)
{
    bbs::sql::Database db(dir / bbs::kUserBaseFile);
    bbs::sql::Statement q(db, "SELECT count(*) FROM pragma_table_info('terminals') WHERE name = 'chatlayout'");
    return q.step() ? static_cast<int>(q.integer(0)) : -1;
}

}  // namespace

TEST_F(UserBaseTest, AnOlderBaseGainsTheLayoutColumnOnceAndKeepsWhatItHeld)
{
    makeolderbase(dir);
    {
        UserBase base(dir);
        bbs::TerminalPrefs prefs = base.terminal("olga");
        EXPECT_EQ(prefs.layout, std::nullopt) << "what a user had before: no choice";
        EXPECT_EQ(prefs.charset, bbs::Charset::Utf8);
        EXPECT_TRUE(prefs.charsetchosen);
        prefs.layout = bbs::ChatLayout::Split;
        base.setterminal("Olga", prefs);
    }
    EXPECT_EQ(layoutcolumns(dir), 1);
    for (int open = 0; open < 2; ++open) {
        UserBase base(dir);   // each later open finds the column and adds nothing
        bbs::TerminalPrefs prefs = base.terminal("Olga");
        EXPECT_EQ(prefs.layout, bbs::ChatLayout::Split);
        EXPECT_EQ(prefs.charset, bbs::Charset::Utf8);
    }
    EXPECT_EQ(layoutcolumns(dir), 1);
}

// The old column wrote 'lines' for everyone who chose nothing: only a split
// in it was a choice.
TEST_F(UserBaseTest, AnOlderLayoutColumnCarriesOverOnlyTheSplitScreensChosen)
{
    makeolderbase(dir, true);
    for (int open = 0; open < 2; ++open) {
        UserBase base(dir);
        EXPECT_EQ(base.terminal("Olga").layout, bbs::ChatLayout::Split);
        EXPECT_EQ(base.terminal("Per").layout, std::nullopt);
        EXPECT_EQ(base.terminal("Per").charset, bbs::Charset::Cp437);
    }
    EXPECT_EQ(layoutcolumns(dir), 1);
}

TEST_F(UserBaseTest, TheChatLayoutOfANewUserIsKeptWithTheTerminal)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("Pia", hash("p")));
    EXPECT_EQ(base.terminal("Pia").layout, std::nullopt);
    bbs::TerminalPrefs prefs;
    for (std::optional<bbs::ChatLayout> layout : {std::optional(bbs::ChatLayout::Split),
                                                  std::optional(bbs::ChatLayout::Lines), std::optional<bbs::ChatLayout>()}) {
        prefs.layout = layout;
        base.setterminal("Pia", prefs);
        EXPECT_EQ(base.terminal("pia").layout, layout);
    }
}

// The sysop's marks in a base from before them: the columns and tables come
// at the first open; a logon tells what the last one was and clears the
// count of wrong passwords; a locked user's logon is not recorded.
TEST_F(UserBaseTest, AnOlderBaseGainsTheSysopsMarksAndALogonTellsOfTheLastOne)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700));
    {
        bbs::sql::Database old(dir / bbs::kUserBaseFile);
        old.exec("CREATE TABLE users (number INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " name TEXT NOT NULL UNIQUE COLLATE NOCASE, passhash TEXT NOT NULL,"
                 " record BLOB NOT NULL CHECK (length(record) = 620), folded TEXT, lastlogon INTEGER);");
        bbs::sql::Statement add(old, "INSERT INTO users (name, passhash, record, folded, lastlogon) VALUES ('Anna', 'h', ?1, 'anna', 1798000000)");
        auto record = bbs::newuserrecord("Anna");
        add.bind(1, std::span<const std::uint8_t>(record));
        add.step();
    }
    fs::permissions(dir / bbs::kUserBaseFile, fs::perms(0600));
    UserBase base(dir);
    auto first = base.logon("ANNA", 80, 1798000100, "203.0.113.7");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->sysop);
    EXPECT_FALSE(first->locked);
    EXPECT_EQ(first->lastlogon, 1798000000);
    EXPECT_EQ(first->lastfrom, "");
    EXPECT_EQ(first->notkept, "");
    base.countfailure("anna");
    base.countfailure("anna");
    base.countfailure("nobody");
    auto second = base.logon("Anna", 80, 1798000200, "2001:db8::5");
    EXPECT_EQ(second->lastlogon, 1798000100);
    EXPECT_EQ(second->lastfrom, "203.0.113.7");
    EXPECT_EQ(second->failures, 2);
    EXPECT_EQ(base.logon("Anna", 80, 1798000300, "x")->failures, 0);

    ASSERT_TRUE(base.setsysop(1, true));
    ASSERT_TRUE(base.setlocked(1, true));
    EXPECT_FALSE(base.setlocked(2, true));
    EXPECT_TRUE(base.issysop("anna"));
    auto locked = base.logon("Anna", 80, 1798000400, "y");
    EXPECT_TRUE(locked->locked);
    EXPECT_TRUE(locked->sysop);
    EXPECT_EQ(base.logon("Anna", 80, 1798000500, "z")->lastlogon, 1798000300);  // the locked one left no trace
    EXPECT_FALSE(base.logon("Nobody", 80, 1, "z"));
    EXPECT_TRUE(base.list().at(0).sysop);
    EXPECT_TRUE(base.list().at(0).locked);

    EXPECT_TRUE(base.addban({"203.0.113.0", 24}));
    EXPECT_FALSE(base.addban({"203.0.113.0", 24}));
    EXPECT_TRUE(base.addban({"2001:db8::", 32}));
    EXPECT_TRUE(base.removeban({"203.0.113.0", 24}));
    EXPECT_FALSE(base.removeban({"203.0.113.0", 24}));
    EXPECT_FALSE(base.setting(bbs::kRegistrationSetting));
    base.setsetting(bbs::kRegistrationSetting, bbs::kRegistrationClosed);
    base.setsetting(bbs::kRegistrationSetting, bbs::kRegistrationOpen);
    UserBase again(dir);  // kept, and nothing is added twice
    {
        bbs::sql::Database check(dir / bbs::kUserBaseFile);
        EXPECT_EQ(bbs::schemaversion(check), 2);
    }
    ASSERT_EQ(again.bans().size(), 1u);
    EXPECT_EQ(again.bans()[0].address, "2001:db8::");
    EXPECT_EQ(again.setting(bbs::kRegistrationSetting), "open");

    // A base that has the marks at version 1 (a build that made them before
    // their step was numbered) is taken as it is, and what it holds stays.
    {
        bbs::sql::Database back(dir / bbs::kUserBaseFile);
        back.exec("PRAGMA user_version = 1");
    }
    UserBase numbered(dir);
    EXPECT_TRUE(numbered.issysop("Anna"));
    EXPECT_EQ(numbered.bans().size(), 1u);
}
