// The real-mode arena: far pointers, little-endian words, and accesses that
// stop at the arena's end instead of touching what is not there.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/realmem.h"
#include "platform/test_transport.h"

using platform::farptr;
using platform::FarPtr;
using platform::RealMemory;

namespace {

// Checks the real-mode arena from two sides: tests write through a RealMemory and look at the raw
// bytes beneath it, or the other way round. The fixture gives each test a fresh arena of zeros
// with the view laid over it. A table of accesses around the last byte tells which must work and
// which must throw and change nothing. Later tests give a view an area of its own with a route for
// other writes, and install a whole transport for the length of a block.
class Arena : public testing::Test {
protected:
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(platform::kArenaSize, 0);
    // Declared after bytes, because members are initialised in order of declaration and this one
    // is built on that vector.
    RealMemory mem{bytes};
};

TEST_F(Arena, FarPointersAreSegmentTimesSixteenPlusOffsetAndWrapInTheirSegment)
{
    EXPECT_EQ(platform::linear(farptr(0x1234, 0x0010)), 0x12350u);
    // 0xFFFF0 + 0xFFFF = 0x10FFEF, the highest address a far pointer can name; it is not cut to 20
    // bits.
    EXPECT_EQ(platform::linear(farptr(0xFFFF, 0xFFFF)), 0x10FFEFu);
    // 0xFFF0 + 0x20 is 0x10010; the offset keeps its low 16 bits, 0x0010, and nothing is carried
    // into the segment.
    const FarPtr p = farptr(0x2000, 0xFFF0) + 0x20;
    EXPECT_EQ(p.seg, 0x2000);
    EXPECT_EQ(p.off, 0x0010);
    EXPECT_EQ(platform::linear(farptr(0xFFFF, 0xFFFF)) + 1, mem.size());
}

TEST_F(Arena, WordsAndFarPointersLieLittleEndianOffsetFirst)
{
    mem.pokew(farptr(0x0100, 2), 0xBEEF);
    EXPECT_EQ(bytes[0x1002], 0xEF);
    EXPECT_EQ(bytes[0x1003], 0xBE);
    mem.pokefar(farptr(0x0100, 4), farptr(0x1234, 0x5678));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 0x1004, bytes.begin() + 0x1008)),
              (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(mem.peekfar(farptr(0x0100, 4)), farptr(0x1234, 0x5678));
    // The same byte through another segment:offset.
    EXPECT_EQ(mem.peekw(farptr(0x0000, 0x1002)), 0xBEEF);
}

// Near the end of a segment, every kind of access goes on linearly; only
// FarPtr + n wraps the offset.
TEST_F(Arena, AccessesNearTheSegmentEndGoOnLinearlyAndNeverWrap)
{
    const FarPtr end = farptr(0x3000, 0xFFFE);  // linear 0x3FFFE
    const std::uint32_t at = platform::linear(end);
    mem.pokefar(end, farptr(0xA1A2, 0xB1B2));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 4)),
              (std::vector<std::uint8_t>{0xB2, 0xB1, 0xA2, 0xA1}));
    EXPECT_EQ(bytes[0x30000], 0) << "nothing wrapped to the segment's start";
    EXPECT_EQ(mem.peekfar(end), farptr(0xA1A2, 0xB1B2));
    // The word's low byte is 0xB1 at 0x3FFFF and its high byte 0xA2 at 0x40000, the first byte
    // past the segment.
    EXPECT_EQ(mem.peekw(end + 1), 0xA2B1) << "an odd word across the segment end";
    std::uint8_t copied[4] = {};
    mem.copyout(copied, end, sizeof copied);
    EXPECT_EQ(copied[3], 0xA1);
    const std::uint8_t in[3] = {1, 2, 3};
    // Starts at linear 0x3FFFF, so the three bytes end at 0x40001, which is at + 3. This
    // overwrites part of the far pointer and so has to follow the checks on it.
    mem.copyin(farptr(0x3000, 0xFFFF), in, sizeof in);
    EXPECT_EQ(bytes[at + 3], 3);
    EXPECT_EQ((end + 2).off, 0x0000) << "pointer arithmetic alone wraps";
}

TEST_F(Arena, ReadsSeeWritesMadeBehindTheirBack)
{
    const FarPtr p = farptr(0x0200, 0);
    EXPECT_EQ(mem.peekw(p), 0);
    bytes[0x2000] = 7;   // as another process sharing the mapping would
    // A view that kept its own copy of the bytes would still read 0 here.
    EXPECT_EQ(mem.peekw(p), 7);
    EXPECT_EQ(mem.peekb(p), 7);
}

struct Access {
    const char* name;
    std::function<void(RealMemory&)> run;
    bool fits;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // the object's raw bytes.
    friend void PrintTo(const Access& c, std::ostream* os) { *os << c.name; }
};

constexpr FarPtr kLast = farptr(0xFFFF, 0xFFFF);  // the arena's last byte

class Bounds : public Arena, public testing::WithParamInterface<Access> {};

TEST_P(Bounds, AccessesInsideWorkAndOutsideThrow)
{
    const Access& a = GetParam();
    // A whole copy, so that a write that stored its first bytes before finding the end would show.
    const std::vector<std::uint8_t> before = bytes;
    if (a.fits) {
        EXPECT_NO_THROW(a.run(mem));
    } else {
        EXPECT_THROW(a.run(mem), std::out_of_range);
        EXPECT_TRUE(bytes == before) << "a refused access writes nothing";
    }
}

// The last byte is at 0x10FFEF. Four bytes from offset 0xFFFC end exactly there; from 0xFFFD they
// would need 0x10FFF0, one past it. In the same way a fill from 0xFF00 has room for 0x100 bytes
// and not 0x101. PeekstrAtEnd counts as fitting although its limit of 10 goes past the end, since
// a string read stops there rather than throws.
INSTANTIATE_TEST_SUITE_P(
    AtTheEnd, Bounds,
    testing::Values(
        Access{"PeekbLast", [](RealMemory& m) { m.peekb(kLast); }, true},
        Access{"PokebLast", [](RealMemory& m) { m.pokeb(kLast, 1); }, true},
        Access{"PeekwLast", [](RealMemory& m) { m.peekw(kLast); }, false},
        Access{"PokewLast", [](RealMemory& m) { m.pokew(kLast, 1); }, false},
        Access{"PokewBeforeLast", [](RealMemory& m) { m.pokew(farptr(0xFFFF, 0xFFFE), 1); }, true},
        Access{"PeekfarNearEnd", [](RealMemory& m) { m.peekfar(farptr(0xFFFF, 0xFFFD)); }, false},
        Access{"PokefarNearEnd", [](RealMemory& m) { m.pokefar(farptr(0xFFFF, 0xFFFD), farptr(1, 1)); }, false},
        Access{"PokefarFits", [](RealMemory& m) { m.pokefar(farptr(0xFFFF, 0xFFFC), farptr(1, 1)); }, true},
        Access{"CopyinOver",
               [](RealMemory& m) {
                   const char text[4] = {1, 2, 3, 4};
                   m.copyin(farptr(0xFFFF, 0xFFFD), text, 4);
               },
               false},
        Access{"CopyoutOver",
               [](RealMemory& m) {
                   char text[4];
                   m.copyout(text, farptr(0xFFFF, 0xFFFD), 4);
               },
               false},
        Access{"FillOver", [](RealMemory& m) { m.fill(farptr(0xFFFF, 0xFF00), 9, 0x101); }, false},
        Access{"FillExactly", [](RealMemory& m) { m.fill(farptr(0xFFFF, 0xFF00), 9, 0x100); }, true},
        Access{"PokestrOver", [](RealMemory& m) { m.pokestr(farptr(0xFFFF, 0xFFFE), "ab", 3); }, false},
        Access{"PeekstrAtEnd", [](RealMemory& m) { m.peekstr(kLast, 10); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Arena, PeekstrStopsAtTheNulTheLimitOrTheEnd)
{
    mem.pokestr(farptr(0x0300, 0), "hello", 16);
    EXPECT_EQ(mem.peekstr(farptr(0x0300, 0), 100), "hello");
    EXPECT_EQ(mem.peekstr(farptr(0x0300, 0), 3), "hel");
    mem.fill(farptr(0xFFFF, 0xFFFC), 'z', 4);
    EXPECT_EQ(mem.peekstr(farptr(0xFFFF, 0xFFFC), 100), "zzzz");
}

TEST_F(Arena, PokestrCutsTheTextSoThatItsNulFits)
{
    const FarPtr p = farptr(0x0400, 0);
    mem.fill(p, 0xAA, 8);
    // Room for 5 means four characters and the NUL; the result counts the characters alone.
    EXPECT_EQ(mem.pokestr(p, "abcdefgh", 5), 4u);
    EXPECT_EQ(mem.peekstr(p, 100), "abcd");
    EXPECT_EQ(mem.peekb(p + 5), 0xAA) << "nothing past the room";
    // With no room not even a NUL is written, so the old first letter stays.
    EXPECT_EQ(mem.pokestr(p, "xyz", 0), 0u);
    EXPECT_EQ(mem.peekb(p), 'a');
}

// A door's view: writes outside its own data area go to the host as stores.
struct RecordingRoute : platform::StoreRoute {
    std::vector<std::pair<std::uint32_t, std::string>> stores;
    bool store(std::uint32_t at, const std::uint8_t* bytes, std::size_t n) override
    {
        // Copies the bytes by length, so NULs are kept and the record does not lean on the pointer
        // after the call.
        stores.emplace_back(at, std::string(bytes, bytes + n));
        return true;
    }
};

TEST_F(Arena, ADoorsWritesOutsideItsOwnAreaAreStoresNotInPlace)
{
    RecordingRoute route;
    // The door's own area runs from 0x20000 up to but not including 0x22000.
    RealMemory door(bytes, 0x20000, 0x2000, &route);
    door.pokew(farptr(0x2000, 0x10), 0xBEEF);
    EXPECT_EQ(bytes[0x20010], 0xEF) << "the own area in place";
    EXPECT_TRUE(route.stores.empty());
    // A text and its NUL reach the host as one store; nothing changes in place.
    door.pokestr(farptr(0x0100, 26), "CChat", 36);
    ASSERT_EQ(route.stores.size(), 1u);
    // 0x0100 * 16 + 26 = 0x101A. The explicit length 6 keeps the NUL, which a plain literal would
    // lose.
    EXPECT_EQ(route.stores[0], std::make_pair(std::uint32_t{0x101A}, std::string("CChat\0", 6)));
    EXPECT_EQ(bytes[0x101A], 0);
    // A write across the area's end: the inside in place, the rest a store.
    route.stores.clear();
    // Starts at 0x21FFE: two bytes are inside the area and two, from 0x22000, outside.
    door.fill(farptr(0x2000, 0x1FFE), 'z', 4);
    EXPECT_EQ(bytes[0x21FFF], 'z');
    ASSERT_EQ(route.stores.size(), 1u);
    EXPECT_EQ(route.stores[0], std::make_pair(std::uint32_t{0x22000}, std::string("zz")));
}

TEST(TestTransport, InstallsItsArenaAndHandlerAndRestoresOnLeaving)
{
    const std::uint16_t segment = platform::dataseg();
    const std::size_t size = platform::memory().size();
    {
        std::vector<std::uint8_t> seen;
        platform::TestTransport transport(
            [&](std::uint8_t vector, platform::Registers& regs) {
                seen.push_back(vector);
                regs.ax = 0x1234;
            },
            0x4321);
        EXPECT_EQ(platform::dataseg(), 0x4321);
        EXPECT_EQ(platform::memory().size(), platform::kArenaSize);
        platform::pokew(farptr(0x4321, 0), 0x55AA);
        EXPECT_EQ(transport.arena().peekw(farptr(0x4321, 0)), 0x55AA);
        platform::Registers regs;
        platform::interrupt(0x62, regs);
        EXPECT_EQ(regs.ax, 0x1234);
        EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x62}));
    }
    // The transport went out of scope with the block above, and its destructor has put the old
    // values back.
    EXPECT_EQ(platform::dataseg(), segment);
    EXPECT_EQ(platform::memory().size(), size);
}

}  // namespace
