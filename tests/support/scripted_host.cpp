#include "tests/support/scripted_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hostif/hostlink.h"
#include "hostif/kernel_calls.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace testhost {

using platform::high;
using platform::low;
using platform::makeword;

// Catches nothing but ProcessEnded, so a ScriptFailure from a wait that cannot end passes on to
// the test.
int runtoend(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ProcessEnded& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run returned instead of ending the process";
    return -1;
}

// Reads a little-endian word: the bytes 21 00 give 0021h. An offset without two bytes left gives
// 0, so type() and arg() can be asked of a message of any length.
word Sent::wordat(std::size_t offset) const
{
    if (offset + 2 > bytes.size())
        return 0;
    return static_cast<word>(bytes[offset] | (bytes[offset + 1] << 8));
}
word Sent::type() const { return wordat(0); }
word Sent::arg() const { return wordat(2); }
std::string Sent::text() const
{
    if (bytes.size() <= 4)
        return {};
    auto begin = bytes.begin() + 4;
    return std::string(begin, std::find(begin, bytes.end(), std::uint8_t{0}));
}

ScriptedHost::ScriptedHost(Options options)
    : options_(options),
      transport_([this](std::uint8_t vector, Registers& regs) { handle(vector, regs); }, options.dataseg)
{
    // The lambda reads `now` at each query, so advance() takes effect at once. The end handler
    // throws so that control leaves the code under test without ending the test process.
    platform::setclock([this] { return now; });
    platform::setendhandler([](int status) { throw ProcessEnded{status}; });
    for (word n = 0; n < options_.nodecount; ++n)
        setscreenwidth(n, 80);
}

ScriptedHost::~ScriptedHost()
{
    platform::setclock({});
    platform::setendhandler({});
}

StartupMessage ScriptedHost::startupmessage(word type) const
{
    StartupMessage m{};
    m.type = type;
    m.node = options_.node;
    m.ownmailbox = ownmailbox();
    m.hostmailbox = hostmailbox();
    m.usertable = usertable();
    m.nodetable = nodetable();
    m.nodecount = options_.nodecount;
    m.hostextra = platform::farptr(0x2F00, 0x0010);
    return m;
}

void ScriptedHost::poststartup(word type)
{
    const StartupMessage m = startupmessage(type);
    post(kMailboxStart, &m, sizeof m);
}

word ScriptedHost::attach()
{
    poststartup();
    const word node = hostattach();
    clear();
    return node;
}

void ScriptedHost::clear()
{
    log_.clear();
    sent_.clear();
    texts_.clear();
    textnodes_.clear();
    yields = 0;
    eventyields = 0;
    pauses = 0;
    pausecounts.clear();
}

void ScriptedHost::post(word mailbox, std::vector<std::uint8_t> bytes, word from)
{
    mailboxes_[mailbox].push_back(Posted{std::move(bytes), from});
}

void ScriptedHost::post(word mailbox, const void* bytes, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    post(mailbox, std::vector<std::uint8_t>(p, p + n));
}

// Stores the low byte first, as wordat() reads it: {1, 5} becomes 01 00 05 00.
void ScriptedHost::postwords(word mailbox, std::initializer_list<word> words)
{
    std::vector<std::uint8_t> bytes;
    for (word w : words) {
        bytes.push_back(low(w));
        bytes.push_back(high(w));
    }
    post(mailbox, std::move(bytes));
}

// Builds the layout that Sent::text() reads back, two words and then the text: type 1, arg 0 and
// "bob" give 01 00 00 00 62 6F 62 00.
void ScriptedHost::posttext(word mailbox, word type, word arg, std::string_view text)
{
    std::vector<std::uint8_t> bytes{low(type), high(type), low(arg), high(arg)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    post(mailbox, std::move(bytes));
}

std::size_t ScriptedHost::pending(word mailbox) const
{
    auto it = mailboxes_.find(mailbox);
    return it == mailboxes_.end() ? 0 : it->second.size();
}

std::vector<Sent> ScriptedHost::sentto(word mailbox) const
{
    std::vector<Sent> out;
    for (const Sent& s : sent_)
        if (s.mailbox == mailbox)
            out.push_back(s);
    return out;
}

std::vector<std::string> ScriptedHost::texts(std::optional<word> node) const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        // textnodes_[i] belongs to texts_[i], so send() must add to both lists together.
        const auto& nodes = textnodes_[i];
        if (!node || std::find(nodes.begin(), nodes.end(), *node) != nodes.end())
            out.push_back(texts_[i]);
    }
    return out;
}

void ScriptedHost::type(word node, std::string_view keys)
{
    for (char c : keys)
        ports_[node].input.push_back(static_cast<std::uint8_t>(c));
}

std::vector<Call> ScriptedHost::calls(std::uint8_t vector) const
{
    std::vector<Call> out;
    for (const Call& c : log_)
        if (c.vector == vector)
            out.push_back(c);
    return out;
}

std::vector<Call> ScriptedHost::calls(std::uint8_t vector, std::uint8_t ah) const
{
    std::vector<Call> out;
    for (const Call& c : log_)
        if (c.vector == vector && c.ah() == ah)
            out.push_back(c);
    return out;
}

// The setters write straight into the arena's records, at the field offsets of the structures, so
// a hook can change a node while the code under test is running.
void ScriptedHost::setname(word node, std::string_view name) { mem().pokestr(userrecord(node), name, kNameSize); }
void ScriptedHost::setstatus(word node, word status) { mem().pokew(noderecord(node) + 0, status); }
void ScriptedHost::setactivity(word node, std::string_view text)
{
    mem().pokestr(noderecord(node) + offsetof(NodeRecord, activity), text, kActivitySize);
}
void ScriptedHost::setansi(word node, word ansi) { mem().pokew(noderecord(node) + offsetof(NodeRecord, ansi), ansi); }
void ScriptedHost::sethidden(word node, word hidden)
{
    mem().pokew(noderecord(node) + offsetof(NodeRecord, hidden), hidden);
}
void ScriptedHost::setdoormailbox(word node, word mailbox)
{
    mem().pokew(noderecord(node) + offsetof(NodeRecord, doormailbox), mailbox);
}
void ScriptedHost::setscreenwidth(word node, word width)
{
    mem().pokew(userrecord(node) + offsetof(UserRecord, screenwidth), width);
}
void ScriptedHost::setscreenheight(word node, word height)
{
    mem().pokew(userrecord(node) + offsetof(UserRecord, screenheight), height);
}
void ScriptedHost::setchatlayout(word node, word layout)
{
    mem().pokew(userrecord(node) + offsetof(UserRecord, chatlayout), layout);
}
std::string ScriptedHost::activity(word node)
{
    // Leaves out the field's last byte, so at most kActivitySize - 1 characters are read even if
    // no NUL ends the text.
    return mem().peekstr(noderecord(node) + offsetof(NodeRecord, activity), kActivitySize - 1);
}
word ScriptedHost::status(word node) { return mem().peekw(noderecord(node)); }

void ScriptedHost::handle(std::uint8_t vector, Registers& regs)
{
    const Registers in = regs;
    // Hooks may issue interrupts of their own and grow the log meanwhile, so the entry is found
    // again by its index; a reference could dangle. Until the answer is known `out` equals `in`,
    // and it stays so when serving the call throws.
    const std::size_t at = log_.size();
    log_.push_back(Call{vector, in, in});
    // When `answer` returns false, registers it changed stay changed for the built-in answer
    // below.
    if (answer && answer(vector, regs)) {
        // the test answered
    } else if (vector == platform::kDosVector) {
        if (high(regs.ax) == 0x80) {
            regs.ax = presentax;
            regs.bx = presentbx;
        } else {
            regs.ax = 0;
        }
    } else if (vector == platform::kKernelVector) {
        kernel(regs);
    } else if (vector == platform::kPortVector) {
        portcall(regs);
    } else {
        throw ScriptFailure("interrupt on an unknown vector " + std::to_string(vector));
    }
    log_[at].out = regs;
}

void ScriptedHost::kernel(Registers& regs)
{
    switch (high(regs.ax)) {
    case 0x01:
        regs.ax = 0;
        yield();
        break;
    case 0x1A:  // the timed yield: what it asked for is kept for the test
        asked.push_back(regs.dx);
        regs.ax = 0;
        yield();
        break;
    case 0x1B:  // the event yield, counted as yields are
        ++eventyields;
        regs.ax = 0;
        yield();
        break;
    case 0x05:
        regs.ax = 0;
        pause(regs.bx);
        break;
    case 0x0A:
        regs.ax = static_cast<word>(std::min<std::size_t>(pending(regs.dx), 0xFFFF));
        break;
    case 0x0B:
        send(regs);
        regs.ax = sendax;
        break;
    case 0x0C:
        receive(regs);
        break;
    case 0x11:
        regs.ax = taskid;
        break;
    case 0x19:
        regs.ax = lastsender_;
        break;
    case 0x12:
        mem().pokefar(platform::farptr(regs.es, regs.bx), tasktable());
        regs.ax = 0;
        break;
    default:
        regs.ax = 0;
        break;
    }
}

void ScriptedHost::portcall(Registers& regs)
{
    // References to map elements survive insertions, so `p` stays valid when onidle touches other
    // ports.
    Port& p = ports_[regs.dx];
    // A port with its default settings gives 0008h + 0080h + 2000h + 4000h = 6088h; a waiting key
    // adds 0100h, making 6188h.
    auto status = [&p] {
        word s = 0x0008;
        if (!p.input.empty())
            s |= 0x0100;
        if (p.room)
            s |= 0x2000;
        if (p.empty)
            s |= 0x4000;
        if (p.carrier)
            s |= 0x0080;
        return s;
    };
    switch (high(regs.ax)) {
    case 0x00:
    case 0x03:
        regs.ax = status();
        break;
    case 0x02:
        if (p.input.empty()) {
            idle();
            if (p.input.empty())
                throw ScriptFailure("portgetc on the empty port " + std::to_string(regs.dx) +
                                    " and nothing typed: the door would wait forever");
        }
        regs.ax = makeword(static_cast<std::uint8_t>(p.getcah), p.input.front());
        p.input.pop_front();
        break;
    case 0x0B:
        p.output.push_back(static_cast<char>(low(regs.ax)));
        regs.ax = 1;
        break;
    case 0x19:   // a block from ES:DI, whole, when there is room
        if (!p.room) {
            regs.ax = 0;
            break;
        }
        // The offset wraps at 16 bits, so a block that passes FFFFh continues at the start of the
        // same segment. An empty block answers 0, just as a port without room does.
        for (word i = 0; i < regs.cx; ++i)
            p.output.push_back(static_cast<char>(mem().peekb(platform::farptr(regs.es, static_cast<word>(regs.di + i)))));
        regs.ax = regs.cx;
        break;
    default:
        regs.ax = 0;
        break;
    }
}

void ScriptedHost::yield()
{
    ++yields;
    // Completion comes before the hooks, so a hook at the same yield already sees the completion
    // word as 1. With longtextyields = 3 the count goes 2, 1, 0, and the third yield after the
    // send completes the request.
    for (auto it = longtexts_.begin(); it != longtexts_.end();) {
        if (--it->yieldsleft <= 0) {
            mem().pokew(it->completion, 1);
            it = longtexts_.erase(it);
        } else {
            ++it;
        }
    }
    if (auto it = yieldhooks_.find(yields); it != yieldhooks_.end())
        it->second();
    if (everyyield)
        everyyield();
}

void ScriptedHost::pause(word count)
{
    ++pauses;
    pausecounts.push_back(count);
    if (auto it = pausehooks_.find(pauses); it != pausehooks_.end())
        it->second();
    if (everypause)
        everypause();
}

void ScriptedHost::idle()
{
    // The test's one chance to post (or type) what the door waits for.
    if (onidle)
        onidle();
}

void ScriptedHost::receive(Registers& regs)
{
    // Retries are answered before the mailbox is looked at, so they take no message and work on an
    // empty mailbox too.
    if (receiveretries > 0) {
        --receiveretries;
        regs.ax = kMailRetry;
        return;
    }
    const word mailbox = regs.dx;
    if (pending(mailbox) == 0) {
        idle();
        if (pending(mailbox) == 0)
            throw ScriptFailure("receive on the empty mailbox " + std::to_string(mailbox) +
                                " and nothing posted it: the door would wait forever");
    }
    std::vector<std::uint8_t> message = std::move(mailboxes_[mailbox].front().bytes);
    lastsender_ = mailboxes_[mailbox].front().from;
    mailboxes_[mailbox].pop_front();
    // A 6-byte message with CX = 4 copies four bytes, the fourth set to 0, and answers 4; the rest
    // is lost, as the message has already left the queue. With CX = 0 the message is still taken,
    // and the test for n > 0 guards the index.
    const std::size_t n = std::min<std::size_t>(message.size(), regs.cx);
    if (n < message.size() && n > 0)
        message[n - 1] = 0;
    mem().copyin(platform::farptr(regs.ds, regs.si), message.data(), n);
    regs.ax = static_cast<word>(n);
}

void ScriptedHost::send(const Registers& regs)
{
    Sent s{regs.dx, std::vector<std::uint8_t>(regs.cx)};
    mem().copyout(s.bytes.data(), platform::farptr(regs.ds, regs.si), regs.cx);
    if (s.mailbox == kMailboxHost && s.type() == kTypeText) {
        texts_.push_back(s.text());
        textnodes_.push_back({s.arg()});
    } else if (s.mailbox == kMailboxHost && s.type() == kTypeLongText && s.bytes.size() >= sizeof(LongTextRequest)) {
        LongTextRequest r;
        std::memcpy(&r, s.bytes.data(), sizeof r);
        // The request only points to its text, so the text is read now, before the sender can
        // reuse the buffer.
        texts_.push_back(mem().peekstr(r.text, 0xFFFF));
        std::vector<word> nodes;
        for (std::size_t i = 0; i < kNodeListRoom && r.nodes[i] != kNodeListEnd; ++i)
            nodes.push_back(r.nodes[i]);
        textnodes_.push_back(std::move(nodes));
        longtexts_.push_back(LongText{r.completion, longtextyields});
    }
    // Recorded before onsend runs, so the hook already finds this message in sent().
    sent_.push_back(s);
    if (onsend)
        onsend(sent_.back());
}

}  // namespace testhost
