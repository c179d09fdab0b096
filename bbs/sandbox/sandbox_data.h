// The door programs' data areas (--door-data DIR): DIR/NAME for each door
// program, NAME the program's file name, the one path its doors may write,
// shared by every door of that program (a door's score file is one file for
// all its callers) and by no other program. Two programs of one file name
// are a start error; one program under two door names has one area.
//
// Each area is a file system of its own of a fixed size (--door-data-size,
// 64 MiB by default): an ext4 image, DIR/NAME.img, made at the first start
// (with what DIR/NAME already held copied in) and kept, so what the doors
// wrote survives the host's restarts. The host mounts it once at start on a
// loop device, nosuid, nodev and noexec, and unmounts it at its end; each
// sandbox's root binds it as it binds a plain directory. A door that fills
// its area gets ENOSPC there, and neither another program's area nor the
// disk the user base lives on loses a byte to it; one file is bounded by
// RLIMIT_FSIZE (16 MiB) as well.
//
// Where that cannot be (the host is not root, the machine has no loop
// devices or no mkfs.ext4, --door-data-size 0), the area is a plain
// directory, bounded per file only, and the start line says why. An area
// that is a mount point already (the sysop's own, or the image of a host
// that was killed outright) is used as it is.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bbs {

class DoorDataAreas {
public:
    // Makes each of `areas` (DIR/NAME), owned by uid:gid, mode 0700, and
    // where it can a file system of `sizemib` MiB on each (0: none; `noloop`
    // takes the machine as one without loop devices, the tests' seam).
    // Throws std::runtime_error, one line, when an area cannot be made.
    static std::shared_ptr<DoorDataAreas> make(const std::vector<std::filesystem::path>& areas, unsigned long sizemib,
                                               uid_t uid, gid_t gid, bool noloop = false);
    ~DoorDataAreas();
    DoorDataAreas(const DoorDataAreas&) = delete;
    DoorDataAreas& operator=(const DoorDataAreas&) = delete;
    DoorDataAreas() = default;

    // For the start line: "door data in DIR: a file system of 64 MiB for
    // each program (NAME.img, nosuid, nodev, noexec)", or what bounds them
    // instead, and why.
    const std::string& describe() const { return described_; }

private:
    std::vector<std::filesystem::path> mounted_;   // unmounted at the end
    std::string described_;
};

// The error when two door programs of different paths have one file name
// (their data areas would be one), "" when none do.
std::string sharednames(const std::vector<std::filesystem::path>& programs);

// The error when the door data directory and the data directory (the user
// base, the host key) lie one in the other, "" when they lie apart. Doors
// write in the one; the other must stay out of their reach, and the mend is
// another directory, never a wider mode.
std::string dataapart(const std::filesystem::path& doordata, const std::filesystem::path& datadir);

}  // namespace bbs
