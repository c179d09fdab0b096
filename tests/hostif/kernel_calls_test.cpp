// The kernel and port calls load exactly the registers of their service and
// hand back AX as the host leaves it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostif/kernel_calls.h"
#include "tests/support/scripted_host.h"

using platform::farptr;
using platform::high;
using platform::low;
using platform::makeword;
using platform::Registers;
using testhost::ScriptedHost;

namespace {

// Which registers a service defines on the way in.
enum Reg : unsigned {
    AH = 1, AL = 2, BX = 4, CX = 8, DX = 16, SI = 32, DI = 64, DS = 128, ES = 256,
};

struct LoadCase {
    std::string name;
    std::function<word()> call;
    std::uint8_t vector;
    Registers in;       // only the registers named in `defined` are compared
    unsigned defined;
    word result;        // what the function returns when the host answers AX = BEEFh
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

constexpr word kSeg = 0x3000;      // the scripted host's data segment
constexpr FarPtr kFar = farptr(0x1234, 0x0056);
constexpr word kAnswer = 0xBEEF;

Registers regs(word ax, word bx = 0, word cx = 0, word dx = 0, word si = 0, word di = 0, word ds = 0, word es = 0)
{
    return Registers{ax, bx, cx, dx, si, di, ds, es};
}

std::vector<LoadCase> kernelcases()
{
    const unsigned K = AH | DS;   // every kernel call but 0Bh, 0Ch, 14h, 15h has DS = own segment
    return {
        {"yield01", [] { return taskyield(); }, 0x62, regs(0x0100, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"reserved02", [] { return kernelreserved02(0x1111); }, 0x62, regs(0x0200, 0, 0, 0x1111, 0, 0, kSeg), K | DX, kAnswer},
        {"reserved03", [] { return kernelreserved03(0x2222); }, 0x62, regs(0x0300, 0, 0, 0x2222, 0, 0, kSeg), K | DX, kAnswer},
        {"reserved04", [] { return kernelreserved04(0x3333); }, 0x62, regs(0x0400, 0, 0, 0x3333, 0, 0, kSeg), K | DX, kAnswer},
        {"pause05", [] { return taskpause(3); }, 0x62, regs(0x0500, 3, 0, 0, 0, 0, kSeg), K | BX, kAnswer},
        {"reserved06", [] { return kernelreserved06(); }, 0x62, regs(0x0600, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"reserved07", [] { return kernelreserved07(kFar, 0x77); }, 0x62, regs(0x0700, 0x56, 0x77, 0, 0, 0, kSeg, 0x1234), K | BX | CX | ES, kAnswer},
        {"reserved08", [] { return kernelreserved08(0x0808); }, 0x62, regs(0x0800, 0x0808, 0, 0, 0, 0, kSeg), K | BX, kAnswer},
        {"reserved09", [] { return kernelreserved09(0x0909); }, 0x62, regs(0x0900, 0x0909, 0, 0, 0, 0, kSeg), K | BX, kAnswer},
        {"pending0A", [] { return mailpending(5); }, 0x62, regs(0x0A00, 0, 0, 5, 0, 0, kSeg), K | DX, kAnswer},
        {"send0B", [] { return mailsend(5, kFar, 9); }, 0x62, regs(0x0B00, 0, 9, 5, 0x56, 0, 0x1234), AH | CX | DX | SI | DS, kAnswer},
        {"receive0C", [] { return mailreceive(6, kFar, 22); }, 0x62, regs(0x0C00, 0, 22, 6, 0x56, 0, 0x1234), AH | CX | DX | SI | DS, kAnswer},
        {"loadbegin0D", [] { return taskloadbegin(); }, 0x62, regs(0x0D00, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"loadend0E", [] { return taskloadend(); }, 0x62, regs(0x0E00, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"load0F", [] { return taskload(kFar, 0x44, 1); }, 0x62, regs(0x0F00, 0x56, 0x44, 1, 0, 0, kSeg, 0x1234), K | BX | CX | DX | ES, kAnswer},
        {"reserved10", [] { return kernelreserved10(); }, 0x62, regs(0x1000, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"identify11", [] { return taskidentify(kFar); }, 0x62, regs(0x1100, 0x56, 0, 0, 0, 0, kSeg, 0x1234), K | BX | ES, kAnswer},
        {"tasktable12", [] { return tasktablelocate(kFar); }, 0x62, regs(0x1200, 0x56, 0, 0, 0, 0, kSeg, 0x1234), K | BX | ES, kAnswer},
        {"loaded13", [] { return taskloaded(); }, 0x62, regs(0x1300, 0, 0, 0, 0, 0, kSeg), K, kAnswer},
        {"reserved14", [] { return kernelreserved14(0x14, kFar, 0x41); }, 0x62, regs(0x1400, 0x14, 0x41, 0x56, 0, 0, 0x1234), AH | BX | CX | DX | DS, kAnswer},
        {"reserved15", [] { return kernelreserved15(0x15, kFar, 0x51); }, 0x62, regs(0x1500, 0x15, 0x51, 0x56, 0, 0, 0x1234), AH | BX | CX | DX | DS, kAnswer},
        {"reserved16", [] { return kernelreserved16(kFar, 0x61, 0x16); }, 0x62, regs(0x1600, 0x56, 0x61, 0x16, 0, 0, kSeg, 0x1234), K | BX | CX | DX | ES, kAnswer},
        {"reserved17", [] { return kernelreserved17(kFar, 0x71, 0x17); }, 0x62, regs(0x1700, 0x56, 0x71, 0x17, 0, 0, kSeg, 0x1234), K | BX | CX | DX | ES, kAnswer},
        {"reserved18", [] { return kernelreserved18(0x1818); }, 0x62, regs(0x1800, 0x1818, 0, 0, 0, 0, kSeg), K | BX, kAnswer},
    };
}

std::vector<LoadCase> portcases()
{
    const unsigned P = AH | DX | DS;   // port calls: port in DX, DS stays the own segment
    return {
        {"setrate00", [] { return portsetrate(3, 0xE3); }, 0x14, regs(0x00E3, 0, 0, 3, 0, 0, kSeg), P | AL, kAnswer},
        {"getc02", [] { return portgetc(3); }, 0x14, regs(0x0200, 0, 0, 3, 0, 0, kSeg), P, 0x00EF},
        {"status03", [] { return portstatus(3); }, 0x14, regs(0x0300, 0, 0, 3, 0, 0, kSeg), P, kAnswer},
        {"open04", [] { return portopen(2); }, 0x14, regs(0x0400, 0, 0, 2, 0, 0, kSeg), P, kAnswer},
        {"close05", [] { return portclose(2); }, 0x14, regs(0x0500, 0, 0, 2, 0, 0, kSeg), P, kAnswer},
        {"dtr06", [] { return portdtr(2, 1); }, 0x14, regs(0x0601, 0, 0, 2, 0, 0, kSeg), P | AL, kAnswer},
        {"purgeout09", [] { return portpurgeout(1); }, 0x14, regs(0x0900, 0, 0, 1, 0, 0, kSeg), P, kAnswer},
        {"purgein0A", [] { return portpurgein(1); }, 0x14, regs(0x0A00, 0, 0, 1, 0, 0, kSeg), P, kAnswer},
        {"putc0B", [] { return portputc(0, 'x'); }, 0x14, regs(0x0B78, 0, 0, 0, 0, 0, kSeg), P | AL, kAnswer},
        {"flow0F", [] { return portflowcontrol(3, 0xF2); }, 0x14, regs(0x0FF2, 0, 0, 3, 0, 0, kSeg), P | AL, kAnswer},
        {"read18", [] { return portreadblock(3, kFar, 10); }, 0x14, regs(0x1800, 0, 10, 3, 0, 0x56, kSeg, 0x1234), P | CX | DI | ES, kAnswer},
        {"write19", [] { return portwriteblock(3, kFar, 11); }, 0x14, regs(0x1900, 0, 11, 3, 0, 0x56, kSeg, 0x1234), P | CX | DI | ES, kAnswer},
        {"info1B", [] { return portinfo(3, kFar, 19); }, 0x14, regs(0x1B00, 0, 19, 3, 0, 0x56, kSeg, 0x1234), P | CX | DI | ES, kAnswer},
        {"reserved40", [] { return portreserved40(1, 2, 3, 4); }, 0x14, regs(0x4000, 2, 3, 1, 0, 4, kSeg), P | BX | CX | DI, kAnswer},
        {"reserved43", [] { return portreserved43(1, 2, 3); }, 0x14, regs(0x4300, 2, 3, 1, 0, 0, kSeg), P | BX | CX, kAnswer},
        {"reserved45", [] { return portreserved45(5); }, 0x14, regs(0x4500, 0, 0, 5, 0, 0, kSeg), P, kAnswer},
        {"reserved46", [] { return portreserved46(kFar); }, 0x14, regs(0x4600, 0, 0, 0, 0, 0x56, kSeg, 0x1234), AH | DI | DS | ES, kAnswer},
        {"reserved48", [] { return portreserved48(8); }, 0x14, regs(0x4800, 0, 0, 8, 0, 0, kSeg), P, kAnswer},
        {"reserved49", [] { return portreserved49(9, 0x99); }, 0x14, regs(0x4999, 0, 0, 9, 0, 0, kSeg), P | AL, kAnswer},
        {"reserved4A", [] { return portreserved4a(10, 0xAA); }, 0x14, regs(0x4AAA, 0, 0, 10, 0, 0, kSeg), P | AL, kAnswer},
        {"reserved4B", [] { return portreserved4b(11); }, 0x14, regs(0x4B00, 0, 0, 11, 0, 0, kSeg), P, kAnswer},
        {"reserved4C", [] { return portreserved4c(12); }, 0x14, regs(0x4C00, 0, 0, 12, 0, 0, kSeg), P, kAnswer},
    };
}

void expectloaded(const Registers& want, const Registers& got, unsigned defined)
{
    const struct {
        Reg reg;
        const char* name;
        word want;
        word got;
    } fields[] = {
        {AH, "AH", high(want.ax), high(got.ax)}, {AL, "AL", low(want.ax), low(got.ax)},
        {BX, "BX", want.bx, got.bx}, {CX, "CX", want.cx, got.cx}, {DX, "DX", want.dx, got.dx},
        {SI, "SI", want.si, got.si}, {DI, "DI", want.di, got.di}, {DS, "DS", want.ds, got.ds},
        {ES, "ES", want.es, got.es},
    };
    for (const auto& f : fields) {
        if (defined & f.reg) {
            EXPECT_EQ(f.got, f.want) << f.name;
        }
    }
}

class Loads : public testing::TestWithParam<LoadCase> {};

TEST_P(Loads, OneInterruptWithTheServiceRegistersAndAXBack)
{
    const LoadCase& c = GetParam();
    ScriptedHost host;
    ASSERT_EQ(host.dataseg(), kSeg);
    host.answer = [](std::uint8_t, Registers& r) {
        r.ax = kAnswer;
        return true;
    };
    EXPECT_EQ(c.call(), c.result);
    ASSERT_EQ(host.log().size(), 1u);
    EXPECT_EQ(host.log()[0].vector, c.vector);
    expectloaded(c.in, host.log()[0].in, c.defined);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Loads, testing::ValuesIn(kernelcases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Port, Loads, testing::ValuesIn(portcases()),
                         [](const auto& info) { return info.param.name; });

TEST(MailReceive, RepeatsOnFFFEWithEveryRegisterLoadedAfresh)
{
    ScriptedHost host;
    const std::vector<word> answers = {kMailRetry, kMailRetry, kMailRetry, 0x8001};
    std::size_t next = 0;
    host.answer = [&](std::uint8_t, Registers& r) {
        r.ax = answers.at(next++);
        // A kernel may leave the registers anything: the retry must not reuse them.
        r.cx = r.dx = r.si = r.ds = 0xDEAD;
        return true;
    };
    EXPECT_EQ(mailreceive(6, kFar, 1000), 0x8001);
    ASSERT_EQ(host.log().size(), 4u);
    for (const auto& call : host.log()) {
        EXPECT_EQ(call.vector, 0x62);
        expectloaded(regs(0x0C00, 0, 1000, 6, 0x56, 0, 0x1234), call.in, AH | CX | DX | SI | DS);
    }
    EXPECT_EQ(host.yields, 0);
}

TEST(PortGetc, ClearsWhateverAHTheDriverLeaves)
{
    struct Case {
        word ah;
        char key;
    };
    for (const Case c : {Case{0xFF, '\0'}, Case{0x01, '\xFF'}, Case{0x80, 'A'}, Case{0x00, 'z'}}) {
        ScriptedHost host;
        host.port(2).getcah = c.ah;
        host.type(2, std::string(1, c.key));
        EXPECT_EQ(portgetc(2), static_cast<std::uint8_t>(c.key)) << "AH " << c.ah;
    }
}

TEST(PortFlush, OnAnEmptyPortYieldsOnceAndAsksOnce)
{
    ScriptedHost host;
    const word status = portflush(1);
    ASSERT_EQ(host.log().size(), 2u);
    EXPECT_EQ(host.log()[0].vector, 0x62);
    EXPECT_EQ(host.log()[0].ah(), 0x01);
    EXPECT_EQ(host.log()[1].vector, 0x14);
    EXPECT_EQ(host.log()[1].ah(), 0x03);
    EXPECT_EQ(host.log()[1].in.dx, 1);
    EXPECT_TRUE(status & kPortEmpty);
}

TEST(PortFlush, ReturnsOnlyOnOutputEmptyAndReturnsThatWord)
{
    ScriptedHost host;
    const std::vector<word> statuses = {0x2088, 0x2188, 0x0008, 0x6188};
    std::size_t next = 0;
    host.answer = [&](std::uint8_t vector, Registers& r) {
        if (vector != 0x14)
            return false;
        r.ax = statuses.at(next++);
        return true;
    };
    EXPECT_EQ(portflush(2), 0x6188);
    EXPECT_EQ(host.yields, 4);
    EXPECT_EQ(host.calls(0x14, 0x03).size(), 4u);
    // Strictly alternating: a yield before every poll.
    for (std::size_t i = 0; i < host.log().size(); ++i)
        EXPECT_EQ(host.log()[i].vector, i % 2 == 0 ? 0x62 : 0x14) << i;
}

TEST(PortReserved41, StoresTheReturnedBXThenAX)
{
    ScriptedHost host;
    host.answer = [](std::uint8_t, Registers& r) {
        r.ax = 0x2222;
        r.bx = 0x1111;
        return true;
    };
    word two[2] = {0, 0};
    portreserved41(two);
    EXPECT_EQ(two[0], 0x1111);
    EXPECT_EQ(two[1], 0x2222);
    ASSERT_EQ(host.log().size(), 1u);
    EXPECT_EQ(host.log()[0].ah(), 0x41);
}

TEST(PortReserved42And44, LoadAHAloneAndGiveBackEveryRegister)
{
    for (const byte code : {byte{0x42}, byte{0x44}}) {
        ScriptedHost host;
        host.answer = [](std::uint8_t, Registers& r) {
            r = regs(0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10);
            return true;
        };
        Registers r = regs(0x00AB, 1, 2, 3, 4, 5, 6, 7);
        if (code == 0x42)
            portreserved42(r);
        else
            portreserved44(r);
        ASSERT_EQ(host.log().size(), 1u);
        const Registers in = host.log()[0].in;
        EXPECT_EQ(in.ax, makeword(code, 0xAB));
        expectloaded(regs(0, 1, 2, 3, 4, 5, 6, 7), in, BX | CX | DX | SI | DI | DS | ES);
        expectloaded(regs(0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10), r,
                     AH | AL | BX | CX | DX | SI | DI | DS | ES);
    }
}

}  // namespace
