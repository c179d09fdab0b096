#include "bbs/kernel/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace bbs {

static_assert(kMaxNodes * sizeof(NodeRecord) <= 0x10000);
static_assert(kMaxNodes * sizeof(UserRecord) <= 0x10000);
static_assert(kNodeTableSeg * 16u + kMaxNodes * sizeof(NodeRecord) <= kUserTableSeg * 16u);
static_assert(kUserTableSeg * 16u + kMaxNodes * sizeof(UserRecord) <= kTaskTableSeg * 16u);
static_assert((kMaxTasks + 1) * sizeof(TaskRecord) <= 0x10000);
static_assert(kDataAreaSeg * 16u + static_cast<std::size_t>(kMaxTasks) * kDataAreaSize <= platform::kArenaSize);

namespace {
constexpr std::uint32_t kStatus = offsetof(NodeRecord, status);
constexpr std::uint32_t kAnsi = offsetof(NodeRecord, ansi);
constexpr std::uint32_t kDoorMailbox = offsetof(NodeRecord, doormailbox);
constexpr std::uint32_t kActivity = offsetof(NodeRecord, activity);
constexpr std::uint32_t kHidden = offsetof(NodeRecord, hidden);
constexpr std::uint32_t kWidth = offsetof(UserRecord, screenwidth);
constexpr std::uint32_t kState = offsetof(TaskRecord, state);
}  // namespace

Arena::Arena(int nodecount) : nodecount_(nodecount)
{
    fd_ = memfd_create("orvane-arena", MFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    if (ftruncate(fd_, static_cast<off_t>(platform::kArenaSize)) != 0) {
        int e = errno;
        close(fd_);
        throw std::system_error(e, std::generic_category(), "ftruncate");
    }
    map_ = mmap(nullptr, platform::kArenaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map_ == MAP_FAILED) {
        int e = errno;
        close(fd_);
        throw std::system_error(e, std::generic_category(), "mmap");
    }
    mem_ = RealMemory(std::span<std::uint8_t>(static_cast<std::uint8_t*>(map_), platform::kArenaSize));
    for (int n = 0; n < nodecount_; ++n) clearnode(n);
    // Record 0 stands for the host itself and never ends; free records read
    // as ended, so nothing waits on a task that is not there.
    settaskstate(0, kTaskRunning);
    for (int t = 1; t <= kMaxTasks; ++t) settaskstate(t, kTaskEnded);
}

Arena::~Arena()
{
    if (map_ && map_ != MAP_FAILED) munmap(map_, platform::kArenaSize);
    if (fd_ >= 0) close(fd_);
}

bool Arena::indataarea(int task, FarPtr p, std::uint32_t n)
{
    if (task < 1 || task > kMaxTasks) return false;
    std::uint32_t start = dataseg(task) * 16u;
    std::uint32_t at = platform::linear(p);
    // The host reaches the bytes past p by adding to its offset, which wraps
    // at 64 KiB: a range that would wrap is not the one checked here.
    if (p.off + n > 0x10000u) return false;
    return at >= start && n <= kDataAreaSize && at - start <= kDataAreaSize - n;
}

word Arena::status(int node) const { return mem_.peekw(noderecord(node) + kStatus); }
void Arena::setstatus(int node, word v) { mem_.pokew(noderecord(node) + kStatus, v); }
word Arena::ansi(int node) const { return mem_.peekw(noderecord(node) + kAnsi); }
void Arena::setansi(int node, word v) { mem_.pokew(noderecord(node) + kAnsi, v); }
word Arena::doormailbox(int node) const { return mem_.peekw(noderecord(node) + kDoorMailbox); }
void Arena::setdoormailbox(int node, word v) { mem_.pokew(noderecord(node) + kDoorMailbox, v); }
std::string Arena::activity(int node) const { return mem_.peekstr(noderecord(node) + kActivity, kActivitySize - 1); }
void Arena::setactivity(int node, std::string_view text)
{
    mem_.fill(noderecord(node) + kActivity, 0, kActivitySize);
    mem_.pokestr(noderecord(node) + kActivity, text, kActivitySize);
}
word Arena::hidden(int node) const { return mem_.peekw(noderecord(node) + kHidden); }
void Arena::sethidden(int node, word v) { mem_.pokew(noderecord(node) + kHidden, v); }
std::string Arena::name(int node) const { return mem_.peekstr(userrecord(node), kNameSize - 1); }
void Arena::setname(int node, std::string_view name)
{
    mem_.fill(userrecord(node), 0, kNameSize);
    mem_.pokestr(userrecord(node), name, kNameSize);
}
word Arena::screenwidth(int node) const { return mem_.peekw(userrecord(node) + kWidth); }
void Arena::setscreenwidth(int node, word v) { mem_.pokew(userrecord(node) + kWidth, v); }
word Arena::taskstate(int task) const { return mem_.peekw(taskrecord(task) + kState); }
void Arena::settaskstate(int task, word v) { mem_.pokew(taskrecord(task) + kState, v); }

void Arena::clearnode(int node)
{
    mem_.fill(noderecord(node), 0, sizeof(NodeRecord));
    mem_.fill(userrecord(node), 0, sizeof(UserRecord));
    setscreenwidth(node, 80);
}

}  // namespace bbs
