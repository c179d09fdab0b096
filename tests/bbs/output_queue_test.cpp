// A connection's output queue on its own: the bytes leave in the order they
// came however writes gather and split them, the count includes the write in
// flight for the bound and for dropping what waits, and a completed write
// reports drained at empty and when it falls below the port's room.
#include "bbs/connection/output_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/connection/connection.h"
#include "bbs/kernel/port.h"

namespace bbs::unit {
namespace {

// Pieces of the given sizes, their bytes counting on through the alphabet, so
// that a byte lost, repeated or out of order shows in their concatenation.
std::vector<std::string> pieces(const std::vector<std::size_t>& sizes)
{
    std::vector<std::string> out;
    std::size_t next = 0;
    for (std::size_t n : sizes) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + next++ % 26);
        out.push_back(s);
    }
    return out;
}

TEST(OutputQueue, WritesGatherWholePiecesAndSplitOnlyOneTooLarge)
{
    struct Case {
        std::vector<std::size_t> sizes;
        std::size_t most;
        std::vector<std::size_t> writes;
    };
    const Case cases[] = {
        {{3, 4, 2}, 10, {9}},
        {{3, 7}, 10, {10}},
        {{3, 4, 5}, 10, {7, 5}},         // a piece that does not fit waits for the next write
        {{25}, 10, {10, 10, 5}},
        {{25, 2}, 10, {10, 10, 7}},      // the rest of a split piece gathers with what follows
        {{4, 25, 3}, 10, {4, 10, 10, 8}},
        {{1, 1, 1, 1}, 1, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes) + " at most " + std::to_string(c.most));
        OutputQueue q;
        std::string want;
        for (const auto& p : pieces(c.sizes)) {
            ASSERT_TRUE(q.push(p));
            want += p;
        }
        std::string sent;
        std::vector<std::size_t> writes;
        while (q.waiting()) {
            std::string w = q.take(c.most);
            ASSERT_FALSE(w.empty());
            ASSERT_LE(w.size(), c.most);
            EXPECT_EQ(q.queued(), want.size() - sent.size());  // in flight, still counted
            sent += w;
            writes.push_back(w.size());
            (void)q.done(w.size());
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(sent, want);
        EXPECT_EQ(q.queued(), 0u);
    }
}

TEST(OutputQueue, TheBoundCountsTheWriteInFlight)
{
    enum class First { waiting, inflight, written };
    struct Case {
        const char* what;
        First first;  // where kOutputBound bytes pushed first are
        std::size_t more;
        bool fits;
    };
    const Case cases[] = {
        {"up to the bound", First::waiting, 0, true},
        {"one byte past it", First::waiting, 1, false},
        {"past it with the first in flight", First::inflight, 1, false},
        {"the first written", First::written, kOutputBound, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutputQueue q;
        ASSERT_TRUE(q.push(std::string(kOutputBound, 'x')));
        if (c.first != First::waiting) {
            auto w = q.take(kOutputBound);
            if (c.first == First::written) (void)q.done(w.size());
        }
        EXPECT_EQ(q.push(std::string(c.more, 'y')), c.fits);
    }
}

TEST(OutputQueue, DrainedAtEmptyAndWhenFallingBelowThePortsRoom)
{
    struct Case {
        std::size_t queued;
        std::size_t written;
        bool drained;
    };
    const std::size_t room = kPortRoomBound;
    const Case cases[] = {
        {100, 100, true},                 // empty
        {100, 40, false},
        {room - 1, 1, false},             // below it already
        {room, 1, true},                  // from at the room to below it
        {room + 1, 1, false},             // down to the room, not below
        {3 * room, 2 * room + 1, true},
        {3 * room, 3 * room, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.queued) + " less " + std::to_string(c.written));
        OutputQueue q;
        ASSERT_TRUE(q.push(std::string(c.queued, 'x')));
        ASSERT_EQ(q.take(c.written).size(), c.written);
        EXPECT_EQ(q.done(c.written), c.drained);
        EXPECT_EQ(q.queued(), c.queued - c.written);
    }
}

TEST(OutputQueue, DroppingWhatWaitsKeepsTheWriteInFlight)
{
    struct Case {
        std::vector<std::size_t> sizes;
        std::size_t most;
        std::size_t inflight;
    };
    const Case cases[] = {
        {{3, 4, 5}, 10, 7},
        {{25, 2}, 10, 10},  // the rest of a split piece is dropped too
        {{5}, 10, 5},       // nothing waits
        {{5}, 0, 0},        // nothing taken: nothing in flight
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes) + " at most " + std::to_string(c.most));
        OutputQueue q;
        for (const auto& p : pieces(c.sizes)) ASSERT_TRUE(q.push(p));
        std::string w = c.most ? q.take(c.most) : std::string();
        ASSERT_EQ(w.size(), c.inflight);
        q.dropwaiting();
        EXPECT_FALSE(q.waiting());
        EXPECT_EQ(q.queued(), c.inflight);

        ASSERT_TRUE(q.push("after"));  // queued after the drop: it alone goes next
        EXPECT_FALSE(q.done(w.size())) << "\"after\" still waits";
        EXPECT_EQ(q.queued(), 5u);
        EXPECT_EQ(q.take(100), "after");
        EXPECT_TRUE(q.done(5));
        EXPECT_EQ(q.queued(), 0u);
    }
}

TEST(OutputQueue, AWriteCompletingAfterClearCountsNothing)
{
    OutputQueue q;
    ASSERT_TRUE(q.push(std::string(9000, 'x')));
    auto w = q.take(8000);
    q.clear();
    EXPECT_FALSE(q.done(w.size()));
    EXPECT_EQ(q.queued(), 0u);
    ASSERT_TRUE(q.push("next"));
    EXPECT_EQ(q.queued(), 4u);
}

}  // namespace
}  // namespace bbs::unit
