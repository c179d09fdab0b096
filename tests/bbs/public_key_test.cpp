// Users' SSH public keys: the lines ssh-keygen writes, read as the board
// keeps them (kind, size, fingerprint as ssh-keygen shows it), the kinds it
// refuses with their reasons, and the keys in the user base and from the shell.
#include "bbs/log/log.h"
#include "bbs/users/migrations.h"
#include "bbs/users/public_key.h"
#include "bbs/users/sysop.h"
#include "bbs/users/userbase.h"
#include "tests/support/ssh_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

namespace fs = std::filesystem;
using bbs::PublicKey;
using bbs::UserBase;
using testsupport::makesshkey;

class PublicKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/orvane-keys-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
    }
    void TearDown() override { fs::remove_all(root); }

    PublicKey parsed(const std::string& line)
    {
        std::string why;
        auto key = bbs::parsepublickey(line, why);
        EXPECT_TRUE(key) << why;
        return key.value_or(PublicKey{});
    }

    fs::path root;
};

TEST_F(PublicKeyTest, TheKindsTakenReadAsSshKeygenShowsThem)
{
    struct Case {
        const char* type;
        int bits;
        const char* kind;
    };
    const Case cases[] = {
        {"ed25519", 0, "ED25519 256"},   {"ecdsa", 256, "ECDSA 256"}, {"ecdsa", 384, "ECDSA 384"},
        {"ecdsa", 521, "ECDSA 521"},     {"rsa", 3072, "RSA 3072"},  {"rsa", 4096, "RSA 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto made = makesshkey(root, "k", c.type, c.bits, "anna@laptop");
        PublicKey key = parsed(made.line);
        EXPECT_EQ(bbs::keykind(key), c.kind);
        EXPECT_EQ(key.fingerprint, made.fingerprint);
        EXPECT_EQ(key.comment, "anna@laptop");
        // Kept as libssh writes it back: the line's own type and base64.
        std::istringstream words(made.line);
        std::string type, blob;
        words >> type >> blob;
        EXPECT_EQ(key.type, type);
        EXPECT_EQ(key.blob, blob);
    }
}

TEST_F(PublicKeyTest, LinesThatAreNoKeyOrAKindNotTakenAreRefusedWithTheReason)
{
    const auto ed = makesshkey(root, "ed", "ed25519");
    const std::string edblob = ed.line.substr(ed.line.find(' ') + 1, ed.line.rfind(' ') - ed.line.find(' ') - 1);
    const auto shortrsa = makesshkey(root, "rsa", "rsa", 2048);
    std::string damaged = ed.line;
    damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
    damaged.erase(40, 8);
    struct Case {
        std::string line;
        const char* why;
    };
    const Case cases[] = {
        {shortrsa.line, "an RSA key of 2048 bits is too short: it takes 3072 bits or more"},
        {"ssh-dss " + edblob, "a key of type ssh-dss is not taken here"},
        {"sk-ssh-ed25519@openssh.com " + edblob, "a key of type sk-ssh-ed25519@openssh.com is not taken here"},
        {"ssh-rsa " + edblob + " mixed", "does not read as a ssh-rsa key"},
        // An authorized_keys line with options: the key alone is wanted.
        {"no-pty,command=\"sh\" " + ed.line, "is no key type"},
        {damaged, "the key is damaged"},
        {"ssh-ed25519", "is no key type"},
        {"   ", "there is no key"},
        {"ssh-ed25519 " + std::string(9000, 'A'), "longer than any public key's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        std::string why;
        EXPECT_FALSE(bbs::parsepublickey(c.line, why));
        EXPECT_THAT(why, HasSubstr(c.why));
    }
}

TEST_F(PublicKeyTest, AComment)
{
    const auto ed = makesshkey(root, "ed", "ed25519", 0, "x");
    const std::string bare = ed.line.substr(0, ed.line.rfind(' '));
    EXPECT_EQ(parsed(bare).comment, "");
    EXPECT_EQ(parsed("  " + bare + "  two words \x1b[2J\t\r\n").comment, "two words ?[2J");
    EXPECT_EQ(parsed(bare + " " + std::string(100, 'c')).comment, std::string(bbs::kKeyCommentMost, 'c'));
}

TEST_F(PublicKeyTest, TheUserBaseKeepsEachUsersKeys)
{
    const fs::path dir = root / "data";
    UserBase base(dir);
    auto anna = base.add("Anna", "h");
    auto bert = base.add("Bert", "h");
    ASSERT_TRUE(anna && bert);
    const PublicKey one = parsed(makesshkey(root, "one", "ed25519").line);
    const PublicKey two = parsed(makesshkey(root, "two", "ecdsa", 256).line);
    EXPECT_EQ(base.addkey(anna->number, one, 100), UserBase::KeyAdded::added);
    EXPECT_EQ(base.addkey(anna->number, two, 200), UserBase::KeyAdded::added);
    EXPECT_EQ(base.addkey(anna->number, one, 300), UserBase::KeyAdded::already);
    EXPECT_TRUE(base.haskey(anna->number, one));
    EXPECT_FALSE(base.haskey(bert->number, one));  // a key is the user's who holds it
    auto keys = base.keys(anna->number);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].fingerprint, one.fingerprint);
    EXPECT_EQ(keys[0].added, 100);
    EXPECT_EQ(keys[1].bits, 256);
    EXPECT_FALSE(base.removekey(bert->number, one.fingerprint));
    EXPECT_TRUE(base.removekey(anna->number, one.fingerprint));
    EXPECT_FALSE(base.haskey(anna->number, one));
    // At most kKeysPerUserMost a user.
    for (std::size_t i = 1; i < bbs::kKeysPerUserMost; ++i)
        ASSERT_EQ(base.addkey(anna->number, parsed(makesshkey(root, "more", "ed25519").line), 1), UserBase::KeyAdded::added);
    EXPECT_EQ(base.addkey(anna->number, one, 1), UserBase::KeyAdded::full);
    // A deleted user's keys go with it, and a later user of the number has none.
    EXPECT_TRUE(base.remove(anna->number));
    EXPECT_TRUE(base.keys(anna->number).empty());
}

// The keys came with the first numbered migration: a base from before it
// gains their table once, and what it held stays.
TEST_F(PublicKeyTest, ABaseFromBeforeTheKeysGainsTheirTableOnce)
{
    const fs::path dir = root / "data";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700));
    {
        bbs::sql::Database old(dir / bbs::kUserBaseFile);
        old.exec("CREATE TABLE users (number INTEGER PRIMARY KEY AUTOINCREMENT,"
                 " name TEXT NOT NULL UNIQUE COLLATE NOCASE, passhash TEXT NOT NULL,"
                 " record BLOB NOT NULL CHECK (length(record) = 620), folded TEXT, lastlogon INTEGER);");
        auto record = bbs::newuserrecord("Zoe");
        bbs::sql::Statement add(old, "INSERT INTO users (name, passhash, record, folded) VALUES ('Zoe', 'h', ?1, 'zoe')");
        add.bind(1, std::span<const std::uint8_t>(record));
        add.step();
        EXPECT_EQ(bbs::schemaversion(old), 0);
    }
    const PublicKey key = parsed(makesshkey(root, "k", "ed25519").line);
    {
        UserBase base(dir);
        ASSERT_EQ(base.byname("zoe")->number, 1);
        EXPECT_EQ(base.addkey(1, key, 5), UserBase::KeyAdded::added);
    }
    bbs::sql::Database check(dir / bbs::kUserBaseFile);
    EXPECT_EQ(bbs::schemaversion(check), bbs::latestschema());
    UserBase again(dir);
    EXPECT_TRUE(again.haskey(1, key));
}

TEST_F(PublicKeyTest, KeyCommandsFromTheShell)
{
    using Action = bbs::SysopCommand::Action;
    const fs::path dir = root / "data";
    {
        UserBase base(dir);
        base.add("Anna", "h");
    }
    const auto ed = makesshkey(root, "ed", "ed25519", 0, "anna@laptop");
    const auto shortrsa = makesshkey(root, "rsa", "rsa", 2048);
    const std::string edpub = ed.file.string() + ".pub";
    struct Case {
        Action action;
        std::string name;
        std::string argument;
        std::string input;   // standard input
        int status;
        std::string says;    // on standard output when 0, else on standard error
    };
    const Case cases[] = {
        {Action::listkeys, "anna", "", "", 0, "keys of user 1 Anna:\n  (none)\n"},
        {Action::addkey, "anna", edpub, "", 0, "added key " + ed.fingerprint + " (ED25519 256) for user 1 Anna\n"},
        {Action::addkey, "Anna", edpub, "", 1, "orvane: user 'Anna' holds the key " + ed.fingerprint + " already\n"},
        {Action::addkey, "Anna", shortrsa.file.string() + ".pub", "", 1,
         "orvane: cannot add the key: an RSA key of 2048 bits is too short: it takes 3072 bits or more\n"},
        {Action::addkey, "Anna", ed.file.string(), "", 1,
         "orvane: the key file '" + ed.file.string() + "' holds a private key: give its public half, the .pub file\n"},
        {Action::addkey, "Anna", "-", "# a comment line\n\n" + ed.line + "\n" + shortrsa.line + "\n", 1,
         "orvane: the key file '-' holds more than one key line: give one key (a .pub file) at a time\n"},
        {Action::addkey, "Anna", (root / "missing.pub").string(), "", 1,
         "orvane: cannot read the key file '" + (root / "missing.pub").string() + "'\n"},
        {Action::addkey, "Gina", edpub, "", 1, "orvane: there is no user 'Gina'\n"},
        {Action::removekey, "Anna", "SHA256:nothere", "", 1,
         "orvane: user 'Anna' holds no key SHA256:nothere (--list-keys shows the keys)\n"},
        // Without its SHA256: too.
        {Action::removekey, "Anna", ed.fingerprint.substr(7), "", 0,
         "removed key " + ed.fingerprint + " of user 1 Anna\n"},
        {Action::addkey, "Anna", "-", ed.line + "\n", 0, "added key " + ed.fingerprint + " (ED25519 256) for user 1 Anna\n"},
    };
    bbs::logto(root / "log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        std::istringstream in(c.input);
        std::ostringstream out, err;
        bbs::SysopCommand command{c.action, c.name, dir, bbs::HashCost::minimal, 8, "UTF-8", c.argument};
        EXPECT_EQ(bbs::runsysop(command, in, out, err), c.status);
        EXPECT_EQ(c.status == 0 ? out.str() : err.str(), c.says);
        EXPECT_EQ(c.status == 0 ? err.str() : out.str(), "");
    }
    bbs::logto({});
    std::ostringstream out, err;
    std::istringstream none;
    bbs::SysopCommand list{Action::listkeys, "ANNA", dir, bbs::HashCost::minimal, 8, "UTF-8"};
    EXPECT_EQ(bbs::runsysop(list, none, out, err), 0);
    EXPECT_THAT(out.str(), HasSubstr("  " + ed.fingerprint + "  ED25519 256  "));
    EXPECT_THAT(out.str(), HasSubstr("  anna@laptop\n"));
    std::ifstream logfile(root / "log");
    std::string log((std::istreambuf_iterator<char>(logfile)), {});
    EXPECT_THAT(log, HasSubstr("): added key " + ed.fingerprint + " (ED25519 256) for user 1 Anna\n"));
    EXPECT_THAT(log, HasSubstr("): removed key " + ed.fingerprint + " of user 1 Anna\n"));
    EXPECT_THAT(log, Not(HasSubstr("PRIVATE")));
}

}  // namespace
