// Doors written against the earlier include paths still build: the codes,
// limits and records live in protocol/ now, the host interface in hostif/,
// and the old headers forward there. This file includes only the old paths
// (none of protocol/ or hostif/ directly); tests/doors/oldpathdoor is a whole
// door written to them.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "host/dataarea.h"
#include "host/formats.h"
#include "host/types.h"
#include "platform/hostprotocol.h"
#include "platform/registers.h"

namespace {

// What host/formats.h gave: the records, the HostLink and their sizes.
static_assert(sizeof(DoorMessage) == 1300);
static_assert(sizeof(NodeRecord) == 100 && sizeof(UserRecord) == 620);
static_assert(sizeof(HostLink) == 1388);
static_assert(offsetof(UserRecord, chatlayout) == 190);
// What host/dataarea.h gave: the slots of the data area.
static_assert(kSlotHostLink == 0x0000 && kSlotText == 0x1000);
// What host/types.h gave: the words, and the far pointer as platform:: names it.
static_assert(std::is_same_v<word, std::uint16_t> && std::is_same_v<FarPtr, platform::FarPtr>);
// What platform/hostprotocol.h and platform/registers.h gave.
static_assert(kFnTaskYield == 0x01 && kPortFnWriteBlock == 0x19 && kTypeLongText == 33);
static_assert(platform::kKernelVector == 0x62 && platform::kPortVector == 0x14);

TEST(IncludePaths, OldHeadersCarryTheProtocol)
{
    // The far pointer's arithmetic reached through the old names as before.
    const FarPtr p = platform::farptr(0x1234, 0xFFFE);
    EXPECT_EQ(platform::linear(p), 0x1234u * 16 + 0xFFFE);
    EXPECT_EQ((p + 4).off, 0x0002);  // the offset wraps, the segment stays
    EXPECT_EQ((p + 4).seg, 0x1234);
    EXPECT_TRUE(platform::isnull(FarPtr{}));
}

}  // namespace
