#include "InotifyQueue.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "varn/platform/Text.h"

namespace varn {

namespace {

// File systems whose changes made on another machine (or by a FUSE daemon) never reach
// inotify: network and cluster file systems, FUSE (sshfs, virtiofs), host shares of VMs.
constexpr std::array<std::uint32_t, 17> kEventlessFileSystems{
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x01021997,  // 9p
    0x564C,      // NCP
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x20030528,  // OrangeFS
    0x786F4256,  // VirtualBox shared folders
};

// A watch budget when the user's limit cannot be read: the kernels' old fixed default.
constexpr std::size_t kDefaultWatchLimit = 8192;
// The share of the user's limit one owner takes.
constexpr std::size_t kWatchLimitDivisor = 2;

std::size_t userWatchLimit() {
    try {
        const std::string text = files::readRegularFile("/proc/sys/fs/inotify/max_user_watches");
        long long value = 0;
        if (text::parseInt64(text::trimWhitespace(text), value) && value > 0)
            return static_cast<std::size_t>(value);
    } catch (const std::exception&) {
    }
    return kDefaultWatchLimit;
}

}  // namespace

std::unique_ptr<InotifyQueue> InotifyQueue::open() {
    files::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return nullptr;
    return std::unique_ptr<InotifyQueue>(new InotifyQueue(std::move(fd)));
}

Expected<int, int> InotifyQueue::add(const Path& folder, std::uint32_t mask) {
    const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), mask);
    if (watch < 0) return Unexpected(errno);
    return watch;
}

void InotifyQueue::remove(int watch) {
    // A watch the kernel already dropped (its folder deleted) answers EINVAL; nothing to do.
    (void)::inotify_rm_watch(fd_.get(), watch);
}

bool InotifyQueue::read(std::vector<Event>& into) {
    alignas(struct inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return true;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            struct inotify_event event {};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            // The name is padded with NULs to its length.
            into.push_back(Event{
                .watch = event.wd,
                .mask = event.mask,
                .name = event.len ? std::string(name, ::strnlen(name, event.len)) : std::string()});
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

bool InotifyQueue::reportsChanges(const Path& folder) const {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    // The magic numbers are 32 bits wide; f_type is a signed word that may carry them
    // sign-extended.
    const auto type = static_cast<std::uint32_t>(info.f_type);
    for (const std::uint32_t eventless : kEventlessFileSystems) {
        if (type == eventless) return false;
    }
    return true;
}

std::size_t InotifyQueue::watchBudget() const {
    static const std::size_t budget =
        std::max<std::size_t>(1, userWatchLimit() / kWatchLimitDivisor);
    return budget;
}

}  // namespace varn
