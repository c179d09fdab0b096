// The user base against a real SQLite file in a fresh directory.
#include "bbs/log/log.h"
#include "bbs/users/password.h"
#include "bbs/users/sysop.h"
#include "bbs/users/userbase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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

TEST_F(UserBaseTest, SysopAddsAUserWithThePasswordFromInput)
{
    struct Case {
        const char* name;
        const char* input;
        int status;
    };
    const Case cases[] = {
        {"Erin", "erin's secret\n", 0},
        {"erin", "other\n", 1},     // taken, case-blind
        {"Frank", "\n", 1},         // empty password
        {"Frank", "", 1},           // no input at all
        {"9lives", "pw\n", 2},      // not a name
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out, err;
        EXPECT_EQ(bbs::adduser(dir, c.name, HashCost::minimal, in, out, err), c.status) << c.name;
        EXPECT_THAT(out.str(), Not(HasSubstr("secret")));
        EXPECT_THAT(err.str(), Not(HasSubstr("secret")));
    }
    UserBase base(dir);
    auto erin = base.byname("Erin");
    ASSERT_TRUE(erin);
    EXPECT_TRUE(bbs::verifypassword(erin->passhash, "erin's secret"));
    EXPECT_FALSE(base.byname("Frank"));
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
// table without the layout column, one user in it with a character set.
void makeolderbase(const fs::path& dir)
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
    fs::permissions(dir / bbs::kUserBaseFile, fs::perms::owner_read | fs::perms::owner_write);
}

int layoutcolumns(const fs::path& dir)
{
    bbs::sql::Database db(dir / bbs::kUserBaseFile);
    bbs::sql::Statement q(db, "SELECT count(*) FROM pragma_table_info('terminals') WHERE name = 'layout'");
    return q.step() ? static_cast<int>(q.integer(0)) : -1;
}

}  // namespace

TEST_F(UserBaseTest, AnOlderBaseGainsTheLayoutColumnOnceAndKeepsWhatItHeld)
{
    makeolderbase(dir);
    {
        UserBase base(dir);
        bbs::TerminalPrefs prefs = base.terminal("olga");
        EXPECT_EQ(prefs.layout, bbs::ChatLayout::Lines) << "what a user had before: lines";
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

TEST_F(UserBaseTest, TheChatLayoutOfANewUserIsKeptWithTheTerminal)
{
    UserBase base(dir);
    ASSERT_TRUE(base.add("Pia", hash("p")));
    EXPECT_EQ(base.terminal("Pia").layout, bbs::ChatLayout::Lines);
    bbs::TerminalPrefs prefs;
    prefs.layout = bbs::ChatLayout::Split;
    base.setterminal("Pia", prefs);
    EXPECT_EQ(base.terminal("pia").layout, bbs::ChatLayout::Split);
    prefs.layout = bbs::ChatLayout::Lines;
    base.setterminal("Pia", prefs);
    EXPECT_EQ(base.terminal("Pia").layout, bbs::ChatLayout::Lines);
}
