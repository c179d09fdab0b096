// The shared real-mode arena: one memfd mapped MAP_SHARED by the host and by
// every door, and where the host lays out its tables in it.
//
// What a door cannot write. The host maps the memfd read-write once and then
// seals it (F_SEAL_FUTURE_WRITE, F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_SEAL):
// from then on no mapping of it can be writable (nor be made so by mprotect),
// write() on it fails, and no reopening of it (/proc/PID/fd/N) changes that,
// while the host's own mapping stays writable. Each task's data area is a
// memfd of its own (attachdata), mapped by the host MAP_FIXED into the
// arena's place, so the host still sees one arena, and by the task writable
// over its read-only view of the arena. A door is handed only the sealed
// arena and its own data area.
//
// Layout (paragraph-aligned segments; each table within one 64 KiB segment,
// since a record is reached by adding to the offset only):
//   0100:0000  node table   nodecount x 100 bytes
//   0600:0000  user table   nodecount x 620 bytes
//   1000:0000  task table   kMaxTasks+1 records of 88 bytes (record 0 is the host)
//   1300:0000  mirrors      a PortMirror per node, then a TaskMirror per task number
//   2000:0000  data areas   one kDataAreaSize area per task number 1..kMaxTasks
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/channel.h"
#include "platform/realmem.h"
#include "protocol/codes.h"
#include "protocol/limits.h"
#include "protocol/records.h"

namespace bbs {

using platform::FarPtr;
using platform::RealMemory;

inline constexpr int kMaxNodes = 64;
inline constexpr std::uint16_t kNodeTableSeg = 0x0100;
inline constexpr std::uint16_t kUserTableSeg = 0x0600;
inline constexpr std::uint16_t kTaskTableSeg = 0x1000;
inline constexpr std::uint16_t kMirrorSeg = 0x1300;
inline constexpr std::uint16_t kDataAreaSeg = 0x2000;
inline constexpr std::uint16_t kDataAreaParagraphs = kDataAreaSize / 16;
inline constexpr int kMaxTasks =
    static_cast<int>((platform::kArenaSize - kDataAreaSeg * 16u) / kDataAreaSize);

inline constexpr word kTaskRunning = 0x0001;
static_assert((kMirrorSeg - kTaskTableSeg) * 16u >= (kMaxTasks + 1) * sizeof(TaskRecord));
static_assert(kMaxNodes * sizeof(platform::PortMirror) + (kMaxTasks + 1) * sizeof(platform::TaskMirror) <=
              (kDataAreaSeg - kMirrorSeg) * 16u);

// The host's own node and user tables are kept here, in the host's memory:
// every read comes from them and every change is copied into the shared
// arena at once. The arena is only their mirror, so nothing a door manages
// to write there (its mapping is read-only, but a door is not trusted with
// the host's decisions) changes what the host does.
class Arena {
public:
    // Creates the memfd, sizes and maps it; throws std::system_error on failure.
    explicit Arena(int nodecount);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // The sealed memfd a door maps read-only.
    int fd() const { return fd_; }
    // A fresh, zeroed data area for `task`: a memfd of its own, mapped over
    // the task's slot in the host's view. Returns the memfd (the arena keeps
    // it until detachdata); throws std::system_error on failure.
    int attachdata(int task);
    // The task's slot goes back to plain zeroed memory of the host's own and
    // its memfd is closed (a door still running keeps its own mapping).
    void detachdata(int task);
    RealMemory& mem() { return mem_; }
    int nodecount() const { return nodecount_; }

    FarPtr nodetable() const { return platform::farptr(kNodeTableSeg, 0); }
    FarPtr usertable() const { return platform::farptr(kUserTableSeg, 0); }
    FarPtr tasktable() const { return platform::farptr(kTaskTableSeg, 0); }
    FarPtr noderecord(int node) const { return nodetable() + static_cast<std::uint32_t>(node) * sizeof(NodeRecord); }
    FarPtr userrecord(int node) const { return usertable() + static_cast<std::uint32_t>(node) * sizeof(UserRecord); }
    FarPtr taskrecord(int task) const { return tasktable() + static_cast<std::uint32_t>(task) * sizeof(TaskRecord); }
    static std::uint16_t dataseg(int task)
    {
        return static_cast<std::uint16_t>(kDataAreaSeg + (task - 1) * kDataAreaParagraphs);
    }
    // True when [p, p+n) lies inside the data area of `task`, reached from p
    // by its offset without wrapping.
    static bool indataarea(int task, FarPtr p, std::uint32_t n);

    // Node table fields (read anew on every call: doors write activity).
    word status(int node) const;
    void setstatus(int node, word v);
    word ansi(int node) const;
    void setansi(int node, word v);
    word doormailbox(int node) const;
    void setdoormailbox(int node, word v);
    std::string activity(int node) const;
    void setactivity(int node, std::string_view text);
    word hidden(int node) const;
    void sethidden(int node, word v);
    // User table fields.
    std::string name(int node) const;
    void setname(int node, std::string_view name);
    word screenwidth(int node) const;
    void setscreenwidth(int node, word v);
    word screenheight(int node) const;      // 0: not known
    void setscreenheight(int node, word v);
    word chatlayout(int node) const;        // kLayoutLines, kLayoutSplit, kLayoutNotChosen
    void setchatlayout(int node, word v);
    // The mirrors the doors' transports read instead of asking (channel.h).
    static std::uint32_t portmirroraddress() { return kMirrorSeg * 16u; }
    static std::uint32_t taskmirroraddress(int task)
    {
        return portmirroraddress() + kMaxNodes * sizeof(platform::PortMirror) +
               static_cast<std::uint32_t>(task) * sizeof(platform::TaskMirror);
    }
    platform::PortMirror& portmirror(int node)
    {
        return mem_.at<platform::PortMirror>(platform::farptr(kMirrorSeg, static_cast<std::uint16_t>(node * sizeof(platform::PortMirror))));
    }
    platform::TaskMirror& taskmirror(int task)
    {
        auto off = static_cast<std::uint16_t>(taskmirroraddress(task) - portmirroraddress());
        return mem_.at<platform::TaskMirror>(platform::farptr(kMirrorSeg, off));
    }
    // Task table.
    word taskstate(int task) const;
    void settaskstate(int task, word v);

    // Clears a node's records (no caller on it).
    void clearnode(int node);

    // A store a door asked for: bytes at `offset` within the node's
    // activity field, which they must fit (the field's last byte stays NUL).
    bool storeactivity(int node, std::uint32_t offset, const std::uint8_t* bytes, std::size_t n);
    // The host's node table, byte for byte.
    std::span<const std::uint8_t> nodebytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(nodes_.data()), nodes_.size() * sizeof(NodeRecord)};
    }
    // Called after a node record changed (by the host, or a door's store), so
    // the kernel wakes the doors that watch the table without comparing it.
    void onnodechange(std::function<void()> f) { nodechanged_ = std::move(f); }

private:
    void publishnode(int node);
    void publishuser(int node);
    NodeRecord& noderef(int node) { return nodes_.at(static_cast<std::size_t>(node)); }
    const NodeRecord& noderef(int node) const { return nodes_.at(static_cast<std::size_t>(node)); }
    UserRecord& userref(int node) { return users_.at(static_cast<std::size_t>(node)); }
    const UserRecord& userref(int node) const { return users_.at(static_cast<std::size_t>(node)); }

    int nodecount_;
    std::vector<NodeRecord> nodes_;
    std::vector<UserRecord> users_;
    int fd_ = -1;
    void* map_ = nullptr;
    std::vector<int> datafds_;   // per task number; -1 none
    RealMemory mem_;
    std::function<void()> nodechanged_;
};

}  // namespace bbs
