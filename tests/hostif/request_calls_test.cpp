// The further host requests against the scripted host: what goes out, byte
// by byte, what each wait takes and passes over, and where the copies stop.
#include "hostif/request_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostif/kernel_calls.h"
#include "tests/support/scripted_host.h"

namespace {

using testhost::Call;
using testhost::ScriptedHost;
using testhost::Sent;

constexpr word kNode = 1;

class RequestsTest : public ::testing::Test {
protected:
    RequestsTest() : host({.nodecount = 4, .node = kNode})
    {
        host.setname(kNode, "Alice");
        host.attach();
    }

    FarPtr msgptr() const { return dataptr(offsetof(HostLink, msgbuffer)); }
    // Leaves something stale in the message buffer, as an earlier message would.
    void stale(byte value = 'B') { std::memset(hostlink().msgbuffer, value, kMsgBufferSize); }

    void postraw(word mailbox, word type, word arg, const std::string& tail)
    {
        std::vector<std::uint8_t> bytes(4 + tail.size());
        std::memcpy(bytes.data(), &type, 2);
        std::memcpy(bytes.data() + 2, &arg, 2);
        std::memcpy(bytes.data() + 4, tail.data(), tail.size());
        host.post(mailbox, std::move(bytes));
    }

    std::vector<Call> kernelcalls(std::uint8_t ah) const { return host.calls(platform::kKernelVector, ah); }

    ScriptedHost host;
};

// --- text requests and signals

TEST_F(RequestsTest, TextRequestsCarryTheOwnNodeAndAreCutToTheBuffer)
{
    struct Case {
        const char* what;
        word (*send)(const char*);
        word type;
        std::size_t length;
        const char* tail;
    };
    std::string longtext(2000, 'x');
    const Case cases[] = {
        {"post short", hostposttext, kTypePostText, 5, ""},
        {"post long", hostposttext, kTypePostText, 1295, ""},
        {"line short", hostputsline, kTypeText, 5, "\r"},
        {"line long", hostputsline, kTypeText, 1294, "\r"},
    };
    for (const Case& c : cases) {
        host.clear();
        std::string text = c.length == 5 ? std::string("hello") : longtext;
        std::size_t shown = c.length + std::strlen(c.tail);
        EXPECT_EQ(c.send(text.c_str()), shown) << c.what;
        ASSERT_EQ(host.sent().size(), 1u) << c.what;
        const Sent& s = host.sent()[0];
        EXPECT_EQ(s.mailbox, kMailboxHost) << c.what;
        EXPECT_EQ(s.bytes.size(), shown + 5) << c.what;
        EXPECT_EQ(s.type(), c.type) << c.what;
        EXPECT_EQ(s.arg(), kNode) << c.what;
        EXPECT_EQ(s.text(), text.substr(0, c.length) + c.tail) << c.what;
        EXPECT_EQ(s.bytes.back(), 0) << c.what;
    }
}

TEST_F(RequestsTest, MailputsGoesToTheNamedMailbox)
{
    EXPECT_EQ(mailputs("hi there", 55), 8);
    ASSERT_EQ(host.sent().size(), 1u);
    const Sent& s = host.sent()[0];
    EXPECT_EQ(s.mailbox, 55);
    EXPECT_EQ(s.bytes.size(), 13u);
    EXPECT_EQ(s.type(), kTypeText);
    EXPECT_EQ(s.arg(), kNode);
    EXPECT_EQ(s.text(), "hi there");
}

TEST_F(RequestsTest, SignalsSendTypeAndWord)
{
    hostsignal(kMailboxHost, kTypeHide, 0xBEEF);
    hostsignal(host.hostmailbox(), kTypeClearScreen, kNode);
    ASSERT_EQ(host.sent().size(), 2u);
    EXPECT_EQ(host.sent()[0].mailbox, kMailboxHost);
    EXPECT_EQ(host.sent()[0].bytes, (std::vector<std::uint8_t>{13, 0, 0xEF, 0xBE}));
    EXPECT_EQ(host.sent()[1].mailbox, host.hostmailbox());
    EXPECT_EQ(host.sent()[1].bytes, (std::vector<std::uint8_t>{23, 0, kNode, 0}));
}

// --- queries

struct TextQuery {
    word request;
    word answer;
};

class QueryTextTest : public RequestsTest, public ::testing::WithParamInterface<TextQuery> {};

TEST_P(QueryTextTest, NoAnswerGivesAnEmptyTextAfterFiveSeconds)
{
    const TextQuery q = GetParam();
    stale();
    std::int32_t start = host.now;
    host.everyyield = [&] { host.advance(1); };
    char destination[kQueryTextRoom];
    std::memset(destination, 'x', sizeof destination);
    EXPECT_EQ(hostquerytext(q.request, q.answer, destination), 0);
    EXPECT_STREQ(destination, "");
    EXPECT_GT(host.now - start, kQueryTextSeconds);
    EXPECT_LE(host.now - start, kQueryTextSeconds + 1);
    ASSERT_EQ(host.sent().size(), 1u);
    EXPECT_EQ(host.sent()[0].mailbox, host.hostmailbox());
    EXPECT_EQ(host.sent()[0].bytes, (std::vector<std::uint8_t>{static_cast<byte>(q.request), 0}));
    EXPECT_EQ(hostlink().message.type, q.answer);
}

TEST_P(QueryTextTest, AnAnswerInTimeIsCopiedWholeAndOthersPassedOver)
{
    const TextQuery q = GetParam();
    host.onyield(2, [&] {
        host.posttext(host.ownmailbox(), kTypeText, 0, "a typed line");
        host.advance(4);
    });
    host.onyield(3, [&] { host.posttext(host.ownmailbox(), q.answer, 0, "xterm-256color"); });
    char destination[kQueryTextRoom];
    EXPECT_EQ(hostquerytext(q.request, q.answer, destination), 14);
    EXPECT_STREQ(destination, "xterm-256color");
    for (const Call& c : kernelcalls(0x0C)) EXPECT_EQ(c.in.cx, kLimitText);
}

TEST_P(QueryTextTest, AnAnswerWithoutItsNulStopsAtTheReceiveLimit)
{
    const TextQuery q = GetParam();
    stale();
    // Exactly the receive limit, no NUL: nothing is cut, so nothing ends it.
    postraw(host.ownmailbox(), q.answer, 0, std::string(kLimitText - 4, 'A'));
    char destination[400];
    std::memset(destination, 'x', sizeof destination);
    word length = hostquerytext(q.request, q.answer, destination);
    EXPECT_EQ(length, kQueryTextRoom - 1);
    EXPECT_EQ(std::string(destination), std::string(kQueryTextRoom - 1, 'A'));
    for (std::size_t i = kQueryTextRoom; i < sizeof destination; ++i) ASSERT_EQ(destination[i], 'x') << i;
}

INSTANTIATE_TEST_SUITE_P(TerminalAndName, QueryTextTest,
                         ::testing::Values(TextQuery{kTypeTerminalQuery, kTypeTerminalAnswer},
                                           TextQuery{kTypeNameQuery, kTypeNameAnswer}));

TEST_F(RequestsTest, QueryWaitsForItsAnswerTypeWithItsLimit)
{
    host.onsend = [&](const Sent& s) {
        if (s.type() != kTypeOnlineQuery) return;
        host.postwords(host.ownmailbox(), {kTypeText, 99});
        host.posttext(host.ownmailbox(), kTypeOnlineAnswer, 3, "Alice, Bob, Carol");
    };
    EXPECT_EQ(hostquery(kTypeOnlineQuery, kTypeOnlineAnswer, kLimitOnlineAnswer), 3);
    EXPECT_STREQ(hostlink().message.text, "Alice, Bob, Carol");
    ASSERT_EQ(host.sent().size(), 1u);
    EXPECT_EQ(host.sent()[0].mailbox, host.hostmailbox());
    EXPECT_EQ(host.sent()[0].bytes.size(), 2u);
    for (const Call& c : kernelcalls(0x0C)) EXPECT_EQ(c.in.cx, kLimitOnlineAnswer);
}

TEST_F(RequestsTest, QueryPollAsksAgainBelow4000h)
{
    const std::vector<word> answers = {0x3FFF, 0x8000, 0xFFFF, 0x0000, 0x4000, 0x7FFF};
    std::size_t next = 0;
    host.onsend = [&](const Sent& s) {
        if (s.type() == kTypeLoadQuery) host.postwords(host.ownmailbox(), {kTypeLoadAnswer, answers.at(next++), 0});
    };
    EXPECT_EQ(hostquerypoll(), 0x4000);
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(host.yields, 4);
    for (const Sent& s : host.sent()) {
        EXPECT_EQ(s.mailbox, host.hostmailbox());
        EXPECT_EQ(s.bytes, (std::vector<std::uint8_t>{kTypeLoadQuery, 0}));
    }
    for (const Call& c : kernelcalls(0x0C)) EXPECT_EQ(c.in.cx, kLimitLoad);
    host.clear();
    EXPECT_EQ(hostquerypoll(), 0x7FFF);
    EXPECT_EQ(host.yields, 0);
}

// --- line input

TEST_F(RequestsTest, GetsCutsTheLineAtTheMaximum)
{
    struct Case {
        word maximum;
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {10, "abcdefghijklmno", "abcdefghij"},
        {15, "abcdefghijklmno", "abcdefghijklmno"},
        {20, "abcdefghijklmno", "abcdefghijklmno"},
        {0, "abc", ""},
    };
    for (const Case& c : cases) {
        host.posttext(host.ownmailbox(), kTypeLeave + 1, 0, "not a line");
        host.posttext(host.ownmailbox(), kTypeText, 0, c.typed);
        char destination[64];
        std::memset(destination, 'x', sizeof destination);
        EXPECT_EQ(hostgets(destination, c.maximum), std::strlen(c.expected)) << c.typed << " " << c.maximum;
        EXPECT_STREQ(destination, c.expected);
        EXPECT_EQ(destination[c.maximum + 1], 'x');
    }
    for (const Call& c : kernelcalls(0x0C)) EXPECT_EQ(c.in.cx, kLimitLine);
}

TEST_F(RequestsTest, GetsTakesALineWithoutTextAsEmpty)
{
    stale();
    host.postwords(host.ownmailbox(), {kTypeText, 0});
    char destination[16];
    EXPECT_EQ(hostgets(destination, 10), 0);
    EXPECT_STREQ(destination, "");
}

TEST_F(RequestsTest, GetsStopsALineWithoutItsNulAtTheReceiveLimit)
{
    stale();
    postraw(host.ownmailbox(), kTypeText, 0, std::string(kLimitLine - 4, 'L'));
    std::vector<char> destination(1400, 'x');
    EXPECT_EQ(hostgets(destination.data(), 1350), kLimitLine - 4);
    EXPECT_EQ(std::string(destination.data()), std::string(kLimitLine - 4, 'L'));
}

TEST_F(RequestsTest, GetsWithinZeroOrLessSecondsDoesNotLookAtTheMailbox)
{
    host.posttext(host.ownmailbox(), kTypeText, 0, "waiting line");
    for (sword seconds : {sword{0}, sword{-1}, sword{-32768}}) {
        char destination[32] = "untouched";
        EXPECT_EQ(hostgetswithin(destination, 20, seconds), -1) << seconds;
        EXPECT_STREQ(destination, "untouched");
    }
    EXPECT_TRUE(kernelcalls(0x0A).empty());
    EXPECT_TRUE(kernelcalls(0x0C).empty());
    EXPECT_EQ(host.pending(host.ownmailbox()), 1u);
}

TEST_F(RequestsTest, GetsWithinTimesOutOrTakesALineInTime)
{
    host.everyyield = [&] { host.advance(1); };
    char destination[32];
    std::int32_t start = host.now;
    EXPECT_EQ(hostgetswithin(destination, 20, 3), -1);
    EXPECT_EQ(host.now - start, 3);

    host.clear();
    host.onyield(1, [&] { host.postwords(host.ownmailbox(), {kTypeOnlineAnswer, 1}); });
    host.onyield(2, [&] { host.posttext(host.ownmailbox(), kTypeText, 0, "in time, but long"); });
    EXPECT_EQ(hostgetswithin(destination, 7, 5), 7);
    EXPECT_STREQ(destination, "in time");
}

// A wait with a time-out asks for the time it has left with each yield: a
// host whose plain yield waits for an event, however long, answers it then.
// Here the host answers each timed yield at its time with nothing come.
TEST_F(RequestsTest, WaitsWithATimeOutAskForTheirTime)
{
    struct Case {
        const char* wait;
        std::function<void()> run;
        word ticks;              // asked at the start: the seconds left (and the one past) in 55 ms ticks
        std::int32_t ended;      // seconds after the start
    };
    char destination[kQueryTextRoom];
    const Case cases[] = {
        {"hostgetswithin", [&] { EXPECT_EQ(hostgetswithin(destination, 20, 5), -1); }, 91, 5},
        {"hostquerytext", [&] { EXPECT_EQ(hostquerytext(kTypeTerminalQuery, kTypeTerminalAnswer, destination), 0); },
         110, kQueryTextSeconds + 1},
    };
    for (const Case& c : cases) {
        host.clear();
        host.asked.clear();
        const std::int32_t start = host.now;
        host.everyyield = [&] { host.advance(host.asked.empty() ? 1 : host.asked.back() * 55 / 1000); };
        c.run();
        EXPECT_EQ(host.asked, std::vector<word>{c.ticks}) << c.wait;
        EXPECT_EQ(host.now - start, c.ended) << c.wait;
    }
}

// --- every wait ends the task on a type-8 message

TEST_F(RequestsTest, LeaveOrderEndsEveryWaitAtOnce)
{
    struct Case {
        const char* what;
        std::function<void()> wait;
    };
    char destination[kQueryTextRoom];
    const Case cases[] = {
        {"hostquery 9", [] { hostquery(kTypeOnlineQuery, kTypeOnlineAnswer, kLimitOnlineAnswer); }},
        {"hostquerypoll", [] { hostquerypoll(); }},
        {"hostquerytext 15", [&] { hostquerytext(kTypeTerminalQuery, kTypeTerminalAnswer, destination); }},
        {"hostquerytext 25", [&] { hostquerytext(kTypeNameQuery, kTypeNameAnswer, destination); }},
        {"hostgets", [&] { hostgets(destination, 10); }},
        {"hostgetswithin", [&] { hostgetswithin(destination, 10, 30); }},
    };
    for (const Case& c : cases) {
        host.clear();
        host.everyyield = nullptr;
        host.onyield(1, [&] { host.postwords(host.ownmailbox(), {kTypeLeave, 0}); });
        host.onidle = [&] { host.postwords(host.ownmailbox(), {kTypeLeave, 0}); };
        EXPECT_EQ(testhost::runtoend(c.wait), 0) << c.what;
        EXPECT_TRUE(host.texts().empty()) << c.what;
        EXPECT_EQ(host.pauses, 0) << c.what;
        EXPECT_EQ(host.pending(host.ownmailbox()), 0u) << c.what;
    }
}

// --- the completion-word requests

TEST_F(RequestsTest, WideRequestsFillTypeNodeAndValueOnly)
{
    for (word type : {kTypeSignalNode, kTypePageable, kTypePageSysop}) {
        host.clear();
        stale(0xAA);
        word node = type == kTypeSignalNode ? 3 : kNode;
        hostwiderequest(type, node, 0x1234);
        ASSERT_EQ(host.sent().size(), 1u);
        const Sent& s = host.sent()[0];
        EXPECT_EQ(s.mailbox, kMailboxHost);
        ASSERT_EQ(s.bytes.size(), sizeof(WideRequest));
        EXPECT_EQ(s.wordat(0), type);
        EXPECT_EQ(s.wordat(2), node);
        EXPECT_EQ(s.wordat(4), 0x1234);
        for (std::size_t i = 6; i < s.bytes.size(); ++i) EXPECT_EQ(s.bytes[i], 0xAA) << type << " byte " << i;
    }
}

TEST_F(RequestsTest, WideCallWaitsForTheCompletionWord)
{
    stale(0xAA);
    FarPtr completion{};
    host.onsend = [&](const Sent& s) {
        WideRequest r;
        std::memcpy(&r, s.bytes.data(), sizeof r);
        completion = r.completion;
    };
    host.onyield(3, [&] { host.mem().pokew(completion, 1); });
    hostwidecall(0x1111, 0x2222, 0x33334444);
    EXPECT_EQ(host.yields, 3);
    ASSERT_EQ(host.sent().size(), 1u);
    const Sent& s = host.sent()[0];
    EXPECT_EQ(s.mailbox, kMailboxHost);
    ASSERT_EQ(s.bytes.size(), 18u);
    EXPECT_EQ(s.wordat(0), kTypeWideCall);
    EXPECT_EQ(s.wordat(2), 0xAAAA);
    EXPECT_EQ(s.wordat(4), 0x2222);
    EXPECT_EQ(s.wordat(6), 0x1111);
    EXPECT_EQ(s.wordat(8), host.taskid);
    EXPECT_EQ(s.wordat(10), 0x4444);
    EXPECT_EQ(s.wordat(12), 0x3333);
    EXPECT_EQ(completion, dataptr(kSlotCompletion));
}

// The host side of a user base, as the test scripts it: records each call's
// block and search text, answers from a small table.
class FindUserTest : public RequestsTest {
protected:
    struct Seen {
        HostCallMessage message;
        HostCallBlock block;
        word datalength;
        std::string search;
    };

    FindUserTest()
    {
        host.onsend = [this](const Sent& s) {
            if (s.type() != kTypeHostCall) return;
            EXPECT_EQ(s.mailbox, kMailboxHost);
            EXPECT_EQ(s.bytes.size(), sizeof(HostCallMessage));
            Seen seen;
            std::memcpy(&seen.message, s.bytes.data(), sizeof seen.message);
            host.mem().copyout(&seen.block, seen.message.block, sizeof seen.block);
            seen.datalength = host.mem().peekw(seen.block.datalength);
            seen.search = host.mem().peekstr(seen.block.search + 6, 31);
            calls.push_back(seen);
            word result = 0;
            if (answer) result = answer(seen, seen.block.data);
            host.mem().pokew(seen.message.block + offsetof(HostCallBlock, result), result);
            pendingcompletion = seen.message.completion;
        };
        // The host finishes a little later, as a real one does.
        host.everyyield = [this] {
            if (!isnull(pendingcompletion)) host.mem().pokew(pendingcompletion, 1);
            pendingcompletion = {};
        };
    }

    std::vector<std::string> searches() const
    {
        std::vector<std::string> out;
        for (const Seen& s : calls) out.push_back(s.search);
        return out;
    }

    std::function<word(const Seen&, FarPtr data)> answer;
    std::vector<Seen> calls;
    FarPtr pendingcompletion{};
};

TEST_F(FindUserTest, BuildsTwoCallsToTheUserBase)
{
    stale();
    host.posttext(host.ownmailbox(), kTypeText, 0, "last line");
    char line[32];
    hostgets(line, 20);
    UserRecord destination{};
    EXPECT_EQ(finduser("Nobody", &destination), 0);
    ASSERT_EQ(calls.size(), 2u);
    const word seconds[] = {kCallFindName, kCallReadUser};
    const word lengths[] = {kFindNameLength, sizeof(UserRecord)};
    for (std::size_t i = 0; i < 2; ++i) {
        const Seen& s = calls[i];
        EXPECT_EQ(s.message.type, kTypeHostCall);
        EXPECT_EQ(s.message.block, dataptr(kSlotCallBlock));
        EXPECT_EQ(s.message.taskid, host.taskid);
        EXPECT_EQ(s.message.completion, dataptr(kSlotCompletion));
        EXPECT_EQ(s.block.first, kCallUserBase);
        EXPECT_EQ(s.block.second, seconds[i]);
        EXPECT_EQ(s.block.data, dataptr(kSlotUserData));
        EXPECT_EQ(s.block.datalength, dataptr(kSlotLookup));
        EXPECT_EQ(s.block.search, dataptr(kSlotLookup + 2));
        EXPECT_EQ(s.block.last, 0);
        EXPECT_EQ(s.datalength, lengths[i]);
        EXPECT_EQ(s.search, "Nobody");
    }
    EXPECT_GE(host.yields, 2);
    // The call has storage of its own: the last received line is still there.
    EXPECT_STREQ(hostlink().message.text, "last line");
}

TEST_F(FindUserTest, ANumberIsLookedUpWithEightDigitsThenAsTyped)
{
    struct Case {
        const char* text;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"42", "00000042", "42"},
        {"007", "00000007", "007"},
        {"12 monkeys", "00000012", "12 monkeys"},
        {"99999", "-0031073", "99999"},   // the 16-bit number wraps
    };
    for (const Case& c : cases) {
        calls.clear();
        UserRecord destination{};
        EXPECT_EQ(finduser(c.text, &destination), 0) << c.text;
        EXPECT_EQ(searches(), (std::vector<std::string>{c.first, c.second})) << c.text;
    }
}

TEST_F(FindUserTest, ALongNameIsLookedUpByItsFirst31Characters)
{
    std::string name(40, 'n');
    name[30] = 'Z';
    UserRecord destination{};
    finduser(name.c_str(), &destination);
    EXPECT_EQ(searches(), (std::vector<std::string>(2, name.substr(0, 31))));
}

TEST_F(FindUserTest, AFoundNameIsReadAndItsRecordCopied)
{
    answer = [this](const Seen& s, FarPtr data) -> word {
        if (s.block.second == kCallFindName) {
            if (s.search != "00000003") return 0;
            host.mem().pokestr(data, "Carol Jones", 50);
            return 1;
        }
        if (s.search != "Carol Jones") return 0;
        UserRecord record{};
        std::strcpy(record.name, "Carol Jones");
        record.screenwidth = 132;
        record.host192[0] = 0x5A;
        host.mem().copyin(data, &record, sizeof record);
        return 1;
    };
    UserRecord destination{};
    EXPECT_EQ(finduser("3", &destination), 1);
    EXPECT_EQ(searches(), (std::vector<std::string>{"00000003", "Carol Jones"}));
    EXPECT_STREQ(destination.name, "Carol Jones");
    EXPECT_EQ(destination.screenwidth, 132);
    EXPECT_EQ(destination.host192[0], 0x5A);
}

TEST_F(FindUserTest, AFoundNameWithoutItsNulIsCutAt31Characters)
{
    answer = [this](const Seen& s, FarPtr data) -> word {
        if (s.block.second != kCallFindName) return 0;
        host.mem().fill(data, 'W', kFindNameLength);
        return 1;
    };
    UserRecord destination{};
    finduser("Walter", &destination);
    EXPECT_EQ(searches(), (std::vector<std::string>{"Walter", std::string(31, 'W')}));
}

// --- child tasks

class LoadTaskTest : public RequestsTest {
protected:
    LoadTaskTest()
    {
        host.answer = [this](std::uint8_t vector, platform::Registers& regs) {
            if (vector != platform::kKernelVector) return false;
            switch (platform::high(regs.ax)) {
            case 0x0A:
                if (regs.dx != kMailboxStart) return false;
                regs.ax = startbusy > 0 ? 1 : 0;
                if (startbusy > 0) --startbusy;
                return true;
            case 0x0F:
                regs.ax = loadanswer;
                return true;
            case 0x13:
                regs.ax = numbers.empty() ? 0 : numbers.front();
                if (!numbers.empty()) numbers.erase(numbers.begin());
                return true;
            default:
                return false;
            }
        };
    }

    // The order of the kernel calls that loadtask made.
    std::vector<std::uint8_t> kernelorder() const
    {
        std::vector<std::uint8_t> out;
        for (const Call& c : host.calls(platform::kKernelVector))
            if (c.ah() != 0x01) out.push_back(c.ah());
        return out;
    }

    int startbusy = 0;
    word loadanswer = 1;
    std::vector<word> numbers;
};

TEST_F(LoadTaskTest, AChildThatEndsIsWaitedFor)
{
    const word task = 3;
    FarPtr state = host.tasktable() + task * sizeof(TaskRecord) + offsetof(TaskRecord, state);
    host.mem().pokew(state, 1);
    startbusy = 2;
    numbers = {0, 0, task};
    host.onyield(6, [&] { host.mem().pokew(state, kTaskEnded); });
    EXPECT_EQ(loadtask("greeter", 0x1234), task);
    EXPECT_EQ(host.yields, 6);
    // 0Dh; mailbox 1 tested until empty; the start message posted; 0Fh; 0Eh;
    // 13h until a number.
    EXPECT_EQ(kernelorder(), (std::vector<std::uint8_t>{0x0D, 0x0A, 0x0A, 0x0A, 0x0B, 0x0F, 0x0E, 0x13, 0x13, 0x13}));
    ASSERT_EQ(host.sentto(kMailboxStart).size(), 1u);
    const Sent start = host.sentto(kMailboxStart)[0];
    EXPECT_EQ(start.bytes.size(), sizeof(StartupMessage));
    EXPECT_EQ(std::memcmp(start.bytes.data(), &hostlink().startmessage, sizeof(StartupMessage)), 0);
    const Call load = kernelcalls(0x0F).at(0);
    EXPECT_EQ(platform::farptr(load.in.es, load.in.bx), dataptr(kSlotProgram));
    EXPECT_EQ(load.in.cx, 0x1234);
    EXPECT_EQ(load.in.dx, kLoadDx);
    EXPECT_EQ(host.mem().peekstr(dataptr(kSlotProgram), 95), "greeter");
    EXPECT_TRUE(host.texts().empty());
}

TEST_F(LoadTaskTest, AFailedLoadTellsTheCallerAndEnds)
{
    struct Case {
        const char* what;
        word answer;
        std::vector<word> numbers;
    };
    const Case cases[] = {
        {"0Fh refuses", 0, {}},
        {"0Fh answers 2", 2, {}},
        {"negative task number", 1, {0, 0x8001}},
    };
    for (const Case& c : cases) {
        host.clear();
        loadanswer = c.answer;
        numbers = c.numbers;
        EXPECT_EQ(testhost::runtoend([] { loadtask("nothing", 0); }), 0) << c.what;
        EXPECT_EQ(host.texts(), (std::vector<std::string>{"Cannot load loadtask\r"})) << c.what;
        EXPECT_EQ(host.sentto(kMailboxHost).at(0).arg(), kNode) << c.what;
        EXPECT_EQ(kernelcalls(0x0E).size(), 1u) << c.what;
        if (c.answer != 1) {
            EXPECT_TRUE(kernelcalls(0x13).empty()) << c.what;
        }
    }
}

TEST_F(LoadTaskTest, ACallerHangingUpWhileTheChildRunsEndsTheDoor)
{
    numbers = {5};
    host.mem().pokew(host.tasktable() + 5 * sizeof(TaskRecord) + offsetof(TaskRecord, state), 1);
    host.onyield(4, [&] { host.setcarrier(kNode, false); });
    EXPECT_EQ(testhost::runtoend([] { loadtask("greeter", 0); }), 0);
    EXPECT_EQ(host.pausecounts, (std::vector<word>{3}));
    EXPECT_TRUE(host.texts().empty());
    EXPECT_EQ(host.yields, 4);
}

}  // namespace
