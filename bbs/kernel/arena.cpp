/*
 * Builds the memory that the host shares with its doors: a sealed memfd holding the node, user and
 * task tables, with a slot for each task's data area. The host changes its own node and user
 * records and then copies the whole record into the arena, so its getters for those do not depend
 * on the shared bytes. attachdata() and detachdata() switch a task's slot between a shared file of
 * its own and private zeroed memory, at the same address in the host.
 */
#include "bbs/kernel/arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

#include "bbs/kernel/screen_size.h"

namespace bbs {

// Each table must fit one 64 KiB segment, so that a 16-bit offset reaches its last record.
static_assert(kMaxNodes * sizeof(NodeRecord) <= 0x10000);
static_assert(kMaxNodes * sizeof(UserRecord) <= 0x10000);
// A segment number times 16 is its linear address: each table must end before the next begins.
static_assert(kNodeTableSeg * 16u + kMaxNodes * sizeof(NodeRecord) <= kUserTableSeg * 16u);
static_assert(kUserTableSeg * 16u + kMaxNodes * sizeof(UserRecord) <= kTaskTableSeg * 16u);
static_assert((kMaxTasks + 1) * sizeof(TaskRecord) <= 0x10000);
static_assert(kDataAreaSeg * 16u + static_cast<std::size_t>(kMaxTasks) * kDataAreaSize <= platform::kArenaSize);

namespace {
constexpr std::uint32_t kStatus = offsetof(NodeRecord, status);
constexpr std::uint32_t kAnsi = offsetof(NodeRecord, ansi);
constexpr std::uint32_t kDoorMailbox = offsetof(NodeRecord, doormailbox);
constexpr std::uint32_t kHidden = offsetof(NodeRecord, hidden);
constexpr std::uint32_t kWidth = offsetof(UserRecord, screenwidth);
constexpr std::uint32_t kHeight = offsetof(UserRecord, screenheight);
constexpr std::uint32_t kLayout = offsetof(UserRecord, chatlayout);
constexpr std::uint32_t kState = offsetof(TaskRecord, state);
}  // namespace

Arena::Arena(int nodecount)
    : nodecount_(nodecount), nodes_(static_cast<std::size_t>(nodecount)), users_(static_cast<std::size_t>(nodecount))
{
    fd_ = memfd_create("orvane-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    if (ftruncate(fd_, static_cast<off_t>(platform::kArenaSize)) != 0) {
        // Saved before close() can change errno. A constructor that throws gets no destructor
        // call, so each failure path releases by hand what exists so far.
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
    // The host's mapping is made; now no other can be writable.
    if (fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        int e = errno;
        munmap(map_, platform::kArenaSize);
        close(fd_);
        throw std::system_error(e, std::generic_category(), "sealing the arena");
    }
    // Indexed by task number, hence one extra; -1 marks a task with no data area attached.
    datafds_.assign(static_cast<std::size_t>(kMaxTasks) + 1, -1);
    // Must come before the loop and the task states below: clearnode() and settaskstate() write
    // through mem_.
    mem_ = RealMemory(std::span<std::uint8_t>(static_cast<std::uint8_t*>(map_), platform::kArenaSize));
    for (int n = 0; n < nodecount_; ++n) clearnode(n);
    // Record 0 stands for the host itself and never ends; free records read
    // as ended, so nothing waits on a task that is not there.
    settaskstate(0, kTaskRunning);
    for (int t = 1; t <= kMaxTasks; ++t) settaskstate(t, kTaskEnded);
}

Arena::~Arena()
{
    for (int fd : datafds_)
        if (fd >= 0) close(fd);
    if (map_ && map_ != MAP_FAILED) munmap(map_, platform::kArenaSize);
    if (fd_ >= 0) close(fd_);
}

int Arena::attachdata(int task)
{
    if (task < 1 || task > kMaxTasks) throw std::system_error(EINVAL, std::generic_category(), "data area");
    // A data area still attached is dropped first, so its descriptor is closed before the table
    // entry is replaced.
    detachdata(task);
    const std::string name = "orvane-task-" + std::to_string(task);
    int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    // MAP_FIXED puts the file over this slot within the arena's mapping, so existing addresses
    // into the arena reach the task's own memory.
    void* at = static_cast<std::uint8_t*>(map_) + dataseg(task) * 16u;
    // Its size is fixed, so neither side can make the other's mapping fault.
    if (ftruncate(fd, kDataAreaSize) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
        mmap(at, kDataAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        int e = errno;
        close(fd);
        throw std::system_error(e, std::generic_category(), "data area of task " + std::to_string(task));
    }
    // The arena keeps ownership: detachdata() or the destructor closes the returned descriptor, so
    // the caller must not.
    datafds_[static_cast<std::size_t>(task)] = fd;
    return fd;
}

void Arena::detachdata(int task)
{
    if (task < 1 || task > kMaxTasks) return;
    // A reference, so the -1 at the end clears the entry in the table; a second call then returns
    // at once.
    int& fd = datafds_[static_cast<std::size_t>(task)];
    if (fd < 0) return;
    void* at = static_cast<std::uint8_t*>(map_) + dataseg(task) * 16u;
    // The sealed arena can no longer be mapped writable there: the slot
    // becomes anonymous zeroed memory of the host's.
    mmap(at, kDataAreaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    close(fd);
    fd = -1;
}

bool Arena::indataarea(int task, FarPtr p, std::uint32_t n)
{
    if (task < 1 || task > kMaxTasks) return false;
    std::uint32_t start = dataseg(task) * 16u;
    std::uint32_t at = platform::linear(p);
    // The host reaches the bytes past p by adding to its offset, which wraps
    // at 64 KiB: a range that would wrap is not the one checked here.
    if (p.off + n > 0x10000u) return false;
    // The two comparisons before the subtractions keep them from wrapping below zero. A range may
    // end exactly at the area's end: n = 16 passes this test at kDataAreaSize - 16 from the start
    // and fails one byte further.
    return at >= start && n <= kDataAreaSize && at - start <= kDataAreaSize - n;
}

namespace {

word getword(const void* record, std::uint32_t offset)
{
    word v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(record) + offset, sizeof v);
    return v;
}

void setword(void* record, std::uint32_t offset, word v)
{
    std::memcpy(static_cast<std::uint8_t*>(record) + offset, &v, sizeof v);
}

std::string gettext(const char* field, std::size_t size)
{
    // At most size - 1 characters are read, so a field without a terminator does not run into the
    // next one.
    return std::string(field, strnlen(field, size - 1));
}

void settext(char* field, std::size_t size, std::string_view text)
{
    // Clearing the whole field ends the text with a zero and leaves nothing of a longer earlier
    // one; text past size - 1 bytes is cut.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

// The mirror holds what was last published (doors cannot write it), so a
// change is seen by comparing with it: watchers hear of real changes only.
void Arena::publishnode(int node)
{
    const auto* now = reinterpret_cast<const std::uint8_t*>(&noderef(node));
    const std::uint8_t* shown = mem_.bytes().data() + platform::linear(noderecord(node));
    if (std::memcmp(shown, now, sizeof(NodeRecord)) == 0) return;
    mem_.copyin(noderecord(node), now, sizeof(NodeRecord));
    if (nodechanged_) nodechanged_();
}
// Copied without comparing: nodechanged_ is not told of changes to user records.
void Arena::publishuser(int node) { mem_.copyin(userrecord(node), &userref(node), sizeof(UserRecord)); }

word Arena::status(int node) const { return getword(&noderef(node), kStatus); }
void Arena::setstatus(int node, word v)
{
    setword(&noderef(node), kStatus, v);
    publishnode(node);
}
word Arena::ansi(int node) const { return getword(&noderef(node), kAnsi); }
void Arena::setansi(int node, word v)
{
    setword(&noderef(node), kAnsi, v);
    publishnode(node);
}
word Arena::doormailbox(int node) const { return getword(&noderef(node), kDoorMailbox); }
void Arena::setdoormailbox(int node, word v)
{
    setword(&noderef(node), kDoorMailbox, v);
    publishnode(node);
}
std::string Arena::activity(int node) const { return gettext(noderef(node).activity, kActivitySize); }
void Arena::setactivity(int node, std::string_view text)
{
    settext(noderef(node).activity, kActivitySize, text);
    publishnode(node);
}
bool Arena::storeactivity(int node, std::uint32_t offset, const std::uint8_t* bytes, std::size_t n)
{
    // The last byte stays free for the terminator. The offset is tested first so that the
    // subtraction cannot wrap: at kActivitySize - 2 one byte fits and two are refused.
    if (offset >= kActivitySize - 1 || n > kActivitySize - 1 - offset) return false;
    std::memcpy(noderef(node).activity + offset, bytes, n);
    publishnode(node);
    return true;
}
word Arena::hidden(int node) const { return getword(&noderef(node), kHidden); }
void Arena::sethidden(int node, word v)
{
    setword(&noderef(node), kHidden, v);
    publishnode(node);
}
std::string Arena::name(int node) const { return gettext(userref(node).name, kNameSize); }
void Arena::setname(int node, std::string_view name)
{
    settext(userref(node).name, kNameSize, name);
    publishuser(node);
}
word Arena::screenwidth(int node) const { return getword(&userref(node), kWidth); }
void Arena::setscreenwidth(int node, word v)
{
    setword(&userref(node), kWidth, v);
    publishuser(node);
}
word Arena::screenheight(int node) const { return getword(&userref(node), kHeight); }
void Arena::setscreenheight(int node, word v)
{
    setword(&userref(node), kHeight, v);
    publishuser(node);
}
word Arena::chatlayout(int node) const { return getword(&userref(node), kLayout); }
void Arena::setchatlayout(int node, word v)
{
    setword(&userref(node), kLayout, v);
    publishuser(node);
}
// Task state has no separate copy as the node and user records do: it is read from and written to
// the arena directly.
word Arena::taskstate(int task) const { return mem_.peekw(taskrecord(task) + kState); }
void Arena::settaskstate(int task, word v) { mem_.pokew(taskrecord(task) + kState, v); }

void Arena::clearnode(int node)
{
    noderef(node) = NodeRecord{};
    userref(node) = UserRecord{};
    publishnode(node);
    // Publishes the whole user record, so the emptied name and the rest go out with the width.
    setscreenwidth(node, kDefaultScreenWidth);
}

}  // namespace bbs
