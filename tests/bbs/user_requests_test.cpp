// The host's answer to the type-28 call, over a real arena and a real user
// base: what it finds, what it writes, and what it refuses to touch.
#include "bbs/requests/user_requests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bbs/users/password.h"
#include "hostif/request_calls.h"

namespace {

namespace fs = std::filesystem;
using platform::farptr;

constexpr int kTask = 1;

class HostCallTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so dir already exists when makedir()
    // assigns it while users is being initialised.
    HostCallTest() : arena(4), users(makedir())
    {
        std::string hash = bbs::hashpassword("pw", bbs::HashCost::minimal);
        // The order of the two adds fixes the numbers the tests search for: Carol is 1 and Dave is
        // 2.
        carol = users.add("Carol Jones", hash)->number;
        users.add("Dave", hash);
        users.setscreenwidth(carol, 132);
    }
    ~HostCallTest() override { fs::remove_all(dir); }

    fs::path makedir()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/orvane-hostcall-XXXXXX";
        dir = mkdtemp(templ);
        return dir;
    }

    FarPtr at(word offset, int task = kTask) const { return farptr(bbs::Arena::dataseg(task), offset); }

    // Lays a call out in the task's data area as the door's finduser does,
    // and returns the 12-byte message it would send.
    std::vector<std::uint8_t> call(word second, const char* search, word length)
    {
        // The fill comes first because it would wipe out all that is laid down after it. The 0xEE
        // left behind lets a test tell an untouched byte from one the host wrote, even a zero.
        auto& mem = arena.mem();
        mem.fill(at(0), 0xEE, kDataAreaSize);
        mem.pokew(at(kSlotLookup), length);
        mem.pokestr(at(kSlotLookup + offsetof(UserLookup, search)), search, 32);
        // The block carries far pointers, not values: the length is read through one to the word
        // at the start of the lookup slot, and the search text through another that points two
        // bytes further on.
        HostCallBlock block{kCallUserBase, second, at(kSlotUserData), at(kSlotLookup), at(kSlotLookup + 2), 0, 0xEEEE};
        mem.copyin(at(kSlotCallBlock), &block, sizeof block);
        // Starts at 0, so a 1 read later can only have come from the answer.
        mem.pokew(at(kSlotCompletion), 0);
        HostCallMessage message{kTypeHostCall, at(kSlotCallBlock), kTask, at(kSlotCompletion)};
        std::vector<std::uint8_t> bytes(sizeof message);
        std::memcpy(bytes.data(), &message, sizeof message);
        return bytes;
    }

    // A view into the byte vector itself, so a change made through it alters the message that is
    // sent.
    HostCallMessage& message(std::vector<std::uint8_t>& bytes) { return *reinterpret_cast<HostCallMessage*>(bytes.data()); }
    // Use this after call(), which writes the whole block anew.
    void setblockfar(std::size_t offset, FarPtr p) { arena.mem().pokefar(at(kSlotCallBlock) + offset, p); }

    word result() { return arena.mem().peekw(at(kSlotCallBlock) + offsetof(HostCallBlock, result)); }
    word completion() { return arena.mem().peekw(at(kSlotCompletion)); }
    std::string dataname() { return arena.mem().peekstr(at(kSlotUserData), 31); }

    // Must stay declared before users, whose initialiser assigns it through makedir().
    fs::path dir;
    bbs::Arena arena;
    bbs::UserBase users;
    std::int64_t carol = 0;
};

TEST_F(HostCallTest, FindsAUserByNameOrEightDigitNumber)
{
    struct Case {
        const char* search;
        word result;
        const char* name;
    };
    const Case cases[] = {
        {"carol jones", 1, "Carol Jones"},
        {"00000001", 1, "Carol Jones"},
        {"00000002", 1, "Dave"},
        {"00000099", 0, nullptr},
        {"1", 0, nullptr},          // a number is looked up with eight digits only
        {"Carol", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        auto bytes = call(kCallFindName, c.search, kFindNameLength);
        // True means the call was answered, not that a user was found: a failed search also
        // returns true and sets the completion word, with 0 as its result.
        EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes)) << c.search;
        EXPECT_EQ(result(), c.result) << c.search;
        EXPECT_EQ(completion(), 1) << c.search;
        if (c.name) {
            EXPECT_EQ(dataname(), c.name) << c.search;
        }
        // Nothing past the name and its NUL is written.
        std::size_t end = c.name ? std::strlen(c.name) + 1 : 0;
        // For "Dave" the end is 5, four letters and the NUL, so byte 5 must still be 0xEE. When
        // nothing is found the end is 0 and even the first byte must be untouched.
        EXPECT_EQ(arena.mem().peekb(at(kSlotUserData + end)), 0xEE) << c.search;
    }
}

TEST_F(HostCallTest, ReadsTheRecordByNameWithinTheGivenLength)
{
    auto bytes = call(kCallReadUser, "CAROL JONES", sizeof(UserRecord));
    EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes));
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(completion(), 1);
    UserRecord record;
    arena.mem().copyout(&record, at(kSlotUserData), sizeof record);
    EXPECT_STREQ(record.name, "Carol Jones");
    EXPECT_EQ(record.screenwidth, 132);

    // A length below the record's size cuts the copy: bytes 0 to 19 are written and byte 20 is
    // not. The 0 at byte 19 shows that the record was copied up to the limit, since stopping after
    // the name's NUL would have left 0xEE there.
    bytes = call(kCallReadUser, "Dave", 20);
    EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes));
    EXPECT_EQ(result(), 1);
    EXPECT_EQ(dataname(), "Dave");
    EXPECT_EQ(arena.mem().peekb(at(kSlotUserData + 19)), 0);
    EXPECT_EQ(arena.mem().peekb(at(kSlotUserData + 20)), 0xEE);

    // Eight digits find a user in the name search but not here, where the text is taken as a name
    // only.
    bytes = call(kCallReadUser, "00000001", sizeof(UserRecord));
    EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes));
    EXPECT_EQ(result(), 0);
}

TEST_F(HostCallTest, RefusesPointersOutsideTheSendersDataArea)
{
    const FarPtr other = at(kSlotUserData, kTask + 1);
    // The address itself lies inside the area, but a UserRecord of 620 bytes starting here would
    // run 520 bytes past the end. The check therefore has to cover the length as well as the
    // start.
    const FarPtr nearend = at(kDataAreaSize - 100);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        // False where the completion pointer or the task id is itself wrong, as the host then has
        // no completion word it may set. In the other cases the sender is still told that its call
        // is over, though it was refused.
        bool completes;
    };
    const Case cases[] = {
        {"block in another task", [&](auto& b) { message(b).block = other; }, true},
        {"block across the end", [&](auto& b) { message(b).block = at(kDataAreaSize - 10); }, true},
        {"completion in another task", [&](auto& b) { message(b).completion = other; }, false},
        {"another task's id", [&](auto& b) { message(b).taskid = kTask + 1; }, false},
        {"data in another task", [&](auto&) { setblockfar(offsetof(HostCallBlock, data), other); }, true},
        {"data runs past the end", [&](auto&) { setblockfar(offsetof(HostCallBlock, data), nearend); }, true},
        {"length word elsewhere", [&](auto&) { setblockfar(offsetof(HostCallBlock, datalength), other); }, true},
        {"search text elsewhere", [&](auto&) { setblockfar(offsetof(HostCallBlock, search), other); }, true},
        {"search text across the end", [&](auto&) { setblockfar(offsetof(HostCallBlock, search), at(kDataAreaSize - 20)); }, true},
    };
    for (const Case& c : cases) {
        // The order matters: call() rebuilds the message and the block, so the spoiling comes
        // last. It fills only the sender's own area, which is why the neighbour's bytes are marked
        // separately.
        auto bytes = call(kCallReadUser, "Dave", sizeof(UserRecord));
        arena.mem().fill(other, 0xEE, sizeof(UserRecord));
        c.spoil(bytes);
        EXPECT_FALSE(bbs::answerhostcall(arena, users, kTask, bytes)) << c.what;
        EXPECT_EQ(completion(), c.completes ? 1 : 0) << c.what;
        // Three places are checked: the usual data slot, the spot near the end and the neighbour's
        // area. A partial write to any of them would show.
        EXPECT_EQ(arena.mem().peekb(at(kSlotUserData)), 0xEE) << c.what;
        EXPECT_EQ(arena.mem().peekb(nearend), 0xEE) << c.what;
        EXPECT_EQ(arena.mem().peekb(other), 0xEE) << c.what;
    }
    // A message from a task that is not there touches nothing.
    auto bytes = call(kCallFindName, "Dave", kFindNameLength);
    EXPECT_FALSE(bbs::answerhostcall(arena, users, 0, bytes));
    EXPECT_EQ(completion(), 0);
    // Ten of the message's twelve bytes: a short message is refused before it can set the
    // completion word.
    EXPECT_FALSE(bbs::answerhostcall(arena, users, kTask, std::span(bytes).first(10)));
    EXPECT_EQ(completion(), 0);
}

TEST_F(HostCallTest, AnUnknownCallAnswersZero)
{
    for (word first : {word{0}, word{4}, word{6}}) {
        auto bytes = call(kCallFindName, "Dave", kFindNameLength);
        // Replaces the first word after call() has set it to kCallUserBase, leaving the rest of
        // the block valid. Only the unknown code can then cause the zero.
        arena.mem().pokew(at(kSlotCallBlock), first);
        EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes));
        EXPECT_EQ(result(), 0);
        EXPECT_EQ(completion(), 1);
        EXPECT_EQ(arena.mem().peekb(at(kSlotUserData)), 0xEE);
    }
    // Now the first word is the known one and the second is not. Both levels answer 0 and return
    // true, unlike a bad pointer, which returns false.
    auto bytes = call(3, "Dave", kFindNameLength);
    EXPECT_TRUE(bbs::answerhostcall(arena, users, kTask, bytes));
    EXPECT_EQ(result(), 0);
}

}  // namespace
