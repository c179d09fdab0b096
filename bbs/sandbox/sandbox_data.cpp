#include "bbs/sandbox/sandbox_data.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "bbs/sandbox/sandbox.h"

extern char** environ;

namespace bbs {

namespace {

constexpr unsigned long kMountFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

std::string errtext(int err) { return std::strerror(err); }

// A mount's root (the sysop's, or an image a host killed outright left mounted).
bool mountpoint(const std::filesystem::path& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat self {}, parent {};
    return ::stat(path.c_str(), &self) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// The first of the usual places mkfs.ext4 lives in, "" when none.
std::string mkfsprogram()
{
    for (const char* p : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4", "/usr/bin/mkfs.ext4"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// Runs a program (the host has threads: posix_spawn), its standard error
// kept for the error; false with `why` set when it did not end with 0.
bool run(const std::vector<std::string>& args, std::string& why)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = "pipe: " + errtext(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0) {
        why = args[0] + ": " + errtext(rc);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (const auto nl = text.rfind('\n'); nl != std::string::npos) text = text.substr(nl + 1);
    why = args[0] + " failed" + (text.empty() ? std::string() : ": " + text);
    return false;
}

// The image made: `size` MiB, ext4, its root the doors' own, with what the
// area already held copied in (a board that had plain data areas before).
bool makeimage(const std::filesystem::path& image, const std::filesystem::path& area, unsigned long sizemib, uid_t uid,
               gid_t gid, std::string& why)
{
    const std::string mkfs = mkfsprogram();
    if (mkfs.empty()) {
        why = "no mkfs.ext4 here (e2fsprogs)";
        return false;
    }
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = image.string() + ": " + errtext(errno);
        return false;
    }
    const bool sized = ::ftruncate(fd, static_cast<off_t>(sizemib << 20)) == 0;
    const int err = errno;
    ::close(fd);
    std::error_code ec;
    std::vector<std::string> args{mkfs, "-q", "-F", "-m", "0", "-E",
                                  "root_owner=" + std::to_string(uid) + ":" + std::to_string(gid)};
    if (!std::filesystem::is_empty(area, ec) && !ec) args.insert(args.end(), {"-d", area.string()});
    args.push_back(image.string());
    if (!sized) why = image.string() + ": " + errtext(err);
    if (!sized || !run(args, why)) {
        std::filesystem::remove(image, ec);
        return false;
    }
    return true;
}

// The image mounted on `area` through a loop device that goes with the
// mount (LO_FLAGS_AUTOCLEAR: once unmounted, nothing is left of it).
bool mountimage(const std::filesystem::path& image, const std::filesystem::path& area, std::string& why)
{
    const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        why = image.string() + ": " + errtext(errno);
        return false;
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = "no loop device here (/dev/loop-control: " + errtext(errno) + ")";
        ::close(file);
        return false;
    }
    bool ok = false;
    why = "no free loop device";
    // Another process may take the free device first: then the next one.
    for (int tries = 0; tries < 16 && !ok; ++tries) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = "/dev/loop-control: " + errtext(errno);
            break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
            why = device + ": " + errtext(errno);
            break;
        }
        loop_config config {};
        config.fd = static_cast<unsigned>(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            const int err = errno;
            ::close(loop);
            if (err == EBUSY) continue;
            why = device + ": " + errtext(err);
            break;
        }
        ok = ::mount(device.c_str(), area.c_str(), "ext4", kMountFlags, nullptr) == 0;
        if (!ok) why = "mount " + device + " on " + area.string() + ": " + errtext(errno);
        ::close(loop);   // the mount holds it now; without one it is let go
        break;
    }
    ::close(control);
    ::close(file);
    return ok;
}

}  // namespace

std::string sharednames(const std::vector<std::filesystem::path>& programs)
{
    std::map<std::string, std::filesystem::path> byname;
    std::error_code ec;
    for (const auto& p : programs) {
        const auto path = std::filesystem::weakly_canonical(p, ec);
        const auto [it, fresh] = byname.emplace(p.filename().string(), path);
        if (!fresh && it->second != path)
            return "--door-data: the door programs " + it->second.string() + " and " + path.string() +
                   " have one name, and so one data area; give one of them another file name";
    }
    return "";
}

std::string dataapart(const std::filesystem::path& doordata, const std::filesystem::path& datadir)
{
    std::error_code ec;
    const std::string a = std::filesystem::weakly_canonical(std::filesystem::absolute(doordata, ec), ec).string();
    const std::string d = std::filesystem::weakly_canonical(std::filesystem::absolute(datadir, ec), ec).string();
    const auto within = [](const std::string& inner, const std::string& outer) {
        return inner == outer || (inner + "/").rfind(outer == "/" ? outer : outer + "/", 0) == 0;
    };
    if (!within(a, d) && !within(d, a)) return "";
    return "--door-data " + a + " and the data directory " + d +
           " lie one in the other: doors write in the one, and the other holds the user base and the SSH host key; "
           "give --door-data a directory outside the data directory";
}

std::shared_ptr<DoorDataAreas> DoorDataAreas::make(const std::vector<std::filesystem::path>& areas,
                                                   unsigned long sizemib, uid_t uid, gid_t gid, bool noloop)
{
    auto made = std::make_shared<DoorDataAreas>();
    std::vector<std::string> shown;
    std::string plainwhy;
    const bool root = ::geteuid() == 0;
    for (const auto& area : areas) {
        std::error_code ec;
        std::filesystem::create_directories(area, ec);
        if (ec) throw std::runtime_error("--door-data: cannot make " + area.string() + ": " + ec.message());
        std::filesystem::path image = area;
        image += ".img";
        std::string why;
        std::string what;
        if (sizemib == 0) {
            why = "--door-data-size 0";
        } else if (mountpoint(area)) {
            what = area.string() + " (a mount point already: used as it is)";
        } else if (!root) {
            why = "the host is not root, and mounts no file system";
        } else if (noloop) {
            why = "no loop device here (refused through ORVANE_SANDBOX_REFUSE)";
        } else {
            const bool had = std::filesystem::exists(image, ec);
            if ((had || makeimage(image, area, sizemib, uid, gid, why)) && mountimage(image, area, why)) {
                made->mounted_.push_back(area);
                struct stat st {};
                const unsigned long mib = ::stat(image.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_size) >> 20 : sizemib;
                what = area.string() + " (" + std::to_string(mib) + " MiB, " + image.filename().string() + ")";
            }
        }
        if (what.empty()) {
            what = area.string();
            if (plainwhy.empty()) plainwhy = why;
        }
        shown.push_back(what);
        // The area's root, on the image or not, is the doors' own.
        if (root && ::chown(area.c_str(), uid, gid) != 0)
            throw std::runtime_error("--door-data: cannot give " + area.string() + " to uid " + std::to_string(uid) +
                                     ": " + errtext(errno));
        if (::chmod(area.c_str(), 0700) != 0)
            throw std::runtime_error("--door-data: cannot chmod " + area.string() + ": " + errtext(errno));
    }
    std::string text = "door data in ";
    for (std::size_t i = 0; i < shown.size(); ++i) text += (i ? ", " : "") + shown[i];
    if (!made->mounted_.empty()) text += made->mounted_.size() == 1 ? ": a file system of its own, nosuid, nodev, noexec"
                                                                    : ": file systems of their own, nosuid, nodev, noexec";
    if (!plainwhy.empty())
        text += std::string(made->mounted_.empty() ? ": " : "; the others ") + "bounded per file only (" +
                std::to_string(kSandboxFileSize >> 20) + " MiB a file), not as a whole: " + plainwhy;
    made->described_ = text;
    return made;
}

DoorDataAreas::~DoorDataAreas()
{
    // A door still holding a file there keeps the file system until it ends.
    for (const auto& area : mounted_)
        if (::umount2(area.c_str(), 0) != 0 && errno == EBUSY) ::umount2(area.c_str(), MNT_DETACH);
}

}  // namespace bbs
