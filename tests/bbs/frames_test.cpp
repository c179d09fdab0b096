// The host's reading of a door's channel frames, apart from the socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bbs/tasks/frames.h"
#include "protocol/codes.h"

using ::testing::HasSubstr;

namespace {

using bbs::DoorFrame;
using Bytes = std::vector<std::uint8_t>;

// Puts the record's raw memory at the end of the buffer, so a frame is built by appending its
// header and then each run. The copy goes through memcpy because the end of the buffer need not be
// aligned for T; T must be trivially copyable.
template <typename T>
void append(Bytes& out, const T& record)
{
    const std::size_t at = out.size();
    out.resize(at + sizeof record);
    std::memcpy(out.data() + at, &record, sizeof record);
}

// The defaults give a hello that is accepted; a test changes one argument to break just that
// field.
Bytes hello(std::uint32_t magic = platform::kChannelMagic, std::uint16_t version = platform::kChannelVersion)
{
    platform::ChannelHello h;
    h.magic = magic;
    h.version = version;
    Bytes out;
    append(out, h);
    return out;
}

Bytes interrupt(std::uint8_t vector = platform::kKernelVector, std::uint16_t ax = 0x0100)
{
    platform::InterruptFrame f;
    f.vector = vector;
    platform::Registers r;
    r.ax = ax;
    f.regs = r;
    Bytes out;
    append(out, f);
    return out;
}

// The count is passed apart from the bytes so that a case can make the header disagree with what
// follows: "abc" with a count of 4 claims one byte that is not there.
Bytes store(std::uint32_t address, const std::string& bytes, std::uint16_t count)
{
    platform::StoreFrame f;
    f.address = address;
    f.count = count;
    Bytes out;
    append(out, f);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Takes the frame by value and returns it longer, so calls nest and the innermost run comes first.
// As in store(), the count may differ from the text's length.
Bytes withrun(Bytes frame, std::uint16_t port, const std::string& text, std::uint16_t count)
{
    platform::PortWriteRun run;
    run.port = port;
    run.count = count;
    append(frame, run);
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

TEST(DoorFrames, AGoodHelloBeforeTheWelcome)
{
    EXPECT_EQ(bbs::parseframe(hello(), false, false).kind, DoorFrame::Kind::Hello);
}

TEST(DoorFrames, AnInterruptWithItsPortRunsInOrder)
{
    Bytes f = withrun(withrun(interrupt(0x14, 0x0300), 1, "abc", 3), 2, "de", 2);
    DoorFrame d = bbs::parseframe(f, false, true);
    ASSERT_EQ(d.kind, DoorFrame::Kind::Interrupt);
    EXPECT_EQ(d.interrupt.vector, 0x14);
    EXPECT_EQ(d.interrupt.regs.get().ax, 0x0300);
    ASSERT_EQ(d.runs.size(), 2u);
    EXPECT_EQ(d.runs[0].port, 1);
    EXPECT_EQ(std::string(d.runs[0].bytes.begin(), d.runs[0].bytes.end()), "abc");
    EXPECT_EQ(d.runs[1].port, 2);
    EXPECT_EQ(std::string(d.runs[1].bytes.begin(), d.runs[1].bytes.end()), "de");
}

TEST(DoorFrames, AStoreWithThePortRunsKeptBeforeIt)
{
    // The length of 6 keeps the closing NUL, which a plain C string would drop; the run header
    // then starts right after those six bytes.
    Bytes f = withrun(store(0x1234A, std::string("CChat\0", 6), 6), 1, "ab", 2);
    DoorFrame d = bbs::parseframe(f, false, true);
    ASSERT_EQ(d.kind, DoorFrame::Kind::Store);
    EXPECT_EQ(d.address, 0x1234Au);
    EXPECT_EQ(std::string(d.stored.begin(), d.stored.end()), std::string("CChat\0", 6));
    ASSERT_EQ(d.runs.size(), 1u);
    EXPECT_EQ(std::string(d.runs[0].bytes.begin(), d.runs[0].bytes.end()), "ab");
}

TEST(DoorFrames, AFrameOfTheLimitExactlyIsWhole)
{
    Bytes f = interrupt();
    // With an interrupt of 18 bytes and a run header of 4, 8192 - 18 - 4 leaves 8170 bytes of
    // text, which still fits the 16-bit count.
    const std::size_t room = platform::kFrameLimit - f.size() - sizeof(platform::PortWriteRun);
    f = withrun(f, 0, std::string(room, 'x'), static_cast<std::uint16_t>(room));
    ASSERT_EQ(f.size(), platform::kFrameLimit);
    DoorFrame d = bbs::parseframe(f, false, true);
    ASSERT_EQ(d.kind, DoorFrame::Kind::Interrupt);
    EXPECT_EQ(d.runs.at(0).bytes.size(), room);
}

// What each port gets from a frame's runs, in the order the ports are
// written: "port:bytes" each, a returned-input run as "back port:bytes".
std::vector<std::string> joined(std::vector<std::pair<std::uint16_t, std::string>> runs)
{
    std::vector<bbs::PortRun> in;
    for (const auto& [port, text] : runs)
        in.push_back({port, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
    std::vector<std::uint8_t> room;
    bbs::joinruns(in, room);
    std::vector<std::string> out;
    for (const auto& r : in) {
        const bool back = r.port & platform::kRunReturnsInput;
        out.push_back((back ? "back " : "") + std::to_string(r.port & ~platform::kRunReturnsInput) + ":" +
                      std::string(r.bytes.begin(), r.bytes.end()));
    }
    return out;
}

TEST(DoorFrames, EachPortGetsItsRunsOfAFrameAsOneWriteInTheirOrder)
{
    constexpr std::uint16_t back = platform::kRunReturnsInput;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::string>> runs;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one port", {{1, "abc"}}, {"1:abc"}},
        {"two ports, a run each", {{1, "a"}, {2, "b"}}, {"1:a", "2:b"}},
        // A paste: the echo on the own port, the key in colour on the partner's.
        {"alternating", {{1, "a"}, {2, "<a>"}, {1, "b"}, {2, "<b>"}, {1, "c"}}, {"1:abc", "2:<a><b>"}},
        {"the second port first", {{2, "x"}, {1, "y"}, {2, "z"}}, {"2:xz", "1:y"}},
        // Keys given back stay where they are, and are not joined with a write to their port.
        {"keys given back", {{back | 1, "kk"}, {1, "a"}, {2, "b"}, {1, "c"}}, {"back 1:kk", "1:ac", "2:b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(joined(c.runs), c.want) << c.name;
}

// One frame that must be refused, with the two flags handed to parseframe beside it. PrintTo has a
// failing case shown by its name instead of its bytes.
struct BrokenCase {
    const char* name;
    Bytes bytes;
    bool truncated;
    bool welcomed;
    const char* why;   // a part of the reason logged
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
};

class DoorFramesBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(DoorFramesBroken, BreaksTheChannelWithAReason)
{
    const BrokenCase& c = GetParam();
    DoorFrame d = bbs::parseframe(c.bytes, c.truncated, c.welcomed);
    EXPECT_EQ(d.kind, DoorFrame::Kind::Broken);
    EXPECT_THAT(d.why, HasSubstr(c.why)) << d.why;
    // No run is handed over from a broken frame, not even a complete one, as in
    // oversized_truncated.
    EXPECT_TRUE(d.runs.empty());
}

// n must not exceed the size of b, since the end iterator is not checked.
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

Bytes cutrunheader()
{
    Bytes f = interrupt();
    f.push_back(1);
    f.push_back(0);  // half a run header
    return f;
}

// Each case aims at one check. Before the welcome a frame is measured as a hello, so a sound
// interrupt fails by its 18 bytes. The 300-byte store carries all its bytes, leaving only the cap
// to refuse it. The truncated flag breaks even a well-formed frame, while 8193 bytes break without
// it. The names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoorFramesBroken,
    testing::Values(BrokenCase{"hello_short", prefix(hello(), 6), false, false, "hello of 6 bytes"},
                    BrokenCase{"hello_magic", hello(0x12345678), false, false, "wrong magic"},
                    BrokenCase{"hello_version", hello(platform::kChannelMagic, 99), false, false, "version 99"},
                    BrokenCase{"interrupt_before_welcome", interrupt(), false, false, "hello of 18 bytes"},
                    BrokenCase{"short_frame", prefix(interrupt(), 10), false, true,
                               "frame of 10 bytes"},
                    BrokenCase{"empty_frame", Bytes{}, false, true, "frame of 0 bytes"},
                    BrokenCase{"run_header_cut", cutrunheader(), false, true, "header cut short"},
                    BrokenCase{"run_past_the_end", withrun(interrupt(), 1, "abc", 4), false, true, "past the frame's end"},
                    BrokenCase{"store_short", prefix(store(0, "", 0), 5), false, true, "store of 5 bytes"},
                    BrokenCase{"store_past_the_end", store(0, "abc", 4), false, true, "store of 4 bytes"},
                    BrokenCase{"store_over_its_most", store(0, std::string(300, 'x'), 300), false, true,
                               "store of 300 bytes"},
                    BrokenCase{"oversized_truncated", withrun(interrupt(), 1, "abc", 3), true, true, "over 8192 bytes"},
                    BrokenCase{"oversized_hello", hello(), true, false, "over 8192 bytes"},
                    BrokenCase{"longer_than_the_limit", Bytes(platform::kFrameLimit + 1, 0), false, true,
                               "over 8192 bytes"}),
    [](const testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

}  // namespace
