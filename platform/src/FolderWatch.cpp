#include "varn/platform/FolderWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "varn/platform/Log.h"

namespace varn {

namespace {

// A watched folder: every change of an entry, and the folder's own move, deletion or
// replacement (a rename over it changes its link count: an attribute event). Events of entries
// already unlinked are not wanted.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | IN_MASK_ADD;
// A folder above a top folder: its own move, deletion or replacement.
constexpr std::uint32_t kGuardMask =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_MASK_ADD;
// ... and, where the way down leads through a link or ends at a missing folder, that entry's
// appearance, disappearance and replacement.
constexpr std::uint32_t kEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Events on a folder itself after which its watch no longer stands for its path.
constexpr std::uint32_t kSelfReset =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_ATTRIB;

std::string describe(int error) {
    return std::strerror(error);
}

}  // namespace

FolderWatch::FolderWatch(const FileSystem& files, std::string label)
    : queue_(files.changeQueue()), label_(std::move(label)) {
    if (queue_) {
        budget_ = queue_->watchBudget();
    } else {
        say(Concern::queue, {});
    }
}

FolderWatch::~FolderWatch() = default;

FolderWatch::Key FolderWatch::watchTop(const Path& folder) {
    const Path path = std::filesystem::absolute(folder).lexically_normal();
    if (const auto known = tops_.find(path.native()); known != tops_.end()) return known->second;
    const Key key = next_++;
    folders_[key].path = path;
    tops_.emplace(path.native(), key);
    setUpTop(key);
    return key;
}

FolderWatch::Key FolderWatch::watchChild(Key parent, const std::string& name) {
    Folder& above = folders_.at(parent);
    if (const auto known = above.children.find(name); known != above.children.end())
        return known->second;
    const Key key = next_++;
    above.children.emplace(name, key);
    Folder& folder = folders_[key];
    folder.path = folders_.at(parent).path / name;
    folder.parent = parent;
    folder.name = name;
    setUpChild(key);
    return key;
}

void FolderWatch::forget(Key key) {
    const auto found = folders_.find(key);
    if (found == folders_.end()) return;
    std::vector<Key> children;
    for (const auto& [name, child] : found->second.children)
        children.push_back(child);
    for (const Key child : children)
        forget(child);
    Folder& folder = folders_.at(key);
    release(key);
    if (folder.parent) {
        if (const auto parent = folders_.find(*folder.parent); parent != folders_.end())
            parent->second.children.erase(folder.name);
    } else {
        tops_.erase(folder.path.native());
    }
    steady_.erase(key);
    folders_.erase(key);
}

const FolderWatch::News& FolderWatch::news(Key key) const {
    return folders_.at(key).news;
}

bool FolderWatch::watched(Key key) const {
    return folders_.at(key).state == State::watched;
}

void FolderWatch::poll() {
    ++polls_;
    // What was news at the last poll is not any more, unless the folder's state keeps it so.
    for (const Key key : withNews_) {
        const auto found = folders_.find(key);
        if (found == folders_.end() || found->second.state != State::watched) continue;
        found->second.news = News{.everything = false, .absent = false, .names = {}};
    }
    events_.clear();
    bool lost = queue_ && !queue_->read(events_);
    std::vector<int> ignored;
    for (const ChangeQueue::Event& event : events_) {
        if (event.mask & IN_Q_OVERFLOW) {
            lost = true;
            continue;
        }
        const auto roles = roles_.find(event.watch);
        if (roles == roles_.end()) continue;  // a watch given up before its events were read
        if (event.mask & IN_IGNORED) ignored.push_back(event.watch);
        for (const Role& role : roles->second) {
            const auto found = folders_.find(role.key);
            if (found == folders_.end()) continue;
            Folder& folder = found->second;
            if (role.guard) {
                if (event.name.empty() || event.name == role.entry) requestReset(role.key);
                continue;
            }
            if (event.name.empty()) {
                if (event.mask & kSelfReset) requestReset(role.key);
                continue;
            }
            folder.changed.push_back(event.name);
            touched_.push_back(role.key);
            // A child folder that was created, removed, replaced or renamed is watched anew.
            if (const auto child = folder.children.find(event.name); child != folder.children.end())
                requestReset(child->second);
        }
    }
    for (const int watch : ignored) {
        // The kernel dropped the watch (its folder is gone); its folders are already reset.
        const auto roles = roles_.find(watch);
        if (roles == roles_.end()) continue;
        for (const Role& role : roles->second) {
            const auto found = folders_.find(role.key);
            if (found == folders_.end()) continue;
            Folder& folder = found->second;
            if (folder.watch == watch) folder.watch = -1;
            std::erase(folder.guards, watch);
        }
        roles_.erase(roles);
    }
    if (lost) {
        // Lost events may have told of watches the kernel dropped: every folder is watched anew.
        say(Concern::overflow, {});
        for (const auto& [path, key] : tops_)
            requestReset(key);
    }

    // Tops first: setting one up again sets up its children too.
    std::vector<Key> resets;
    resets.swap(resets_);
    std::stable_partition(resets.begin(), resets.end(), [this](Key key) {
        const auto found = folders_.find(key);
        return found != folders_.end() && !found->second.parent;
    });
    for (const Key key : resets) {
        // Not when it is gone, or when its top, set up above, has just set it up too.
        const auto found = folders_.find(key);
        if (found == folders_.end() || !found->second.reset) continue;
        if (found->second.parent) {
            setUpChild(key);
        } else {
            setUpTop(key);
        }
    }

    withNews_.clear();
    const auto compose = [this](Key key, Folder& folder) {
        if (folder.composedAt == polls_) return;
        folder.composedAt = polls_;
        if (folder.setUpAt == polls_) {
            // Set up in this poll: its news is already that of a new folder.
        } else if (folder.state == State::unwatched) {
            folder.news = News{.everything = true, .absent = false, .names = {}};
        } else if (folder.state == State::absent) {
            folder.news = News{.everything = false, .absent = true, .names = {}};
        } else {
            std::sort(folder.changed.begin(), folder.changed.end());
            folder.changed.erase(std::unique(folder.changed.begin(), folder.changed.end()),
                                 folder.changed.end());
            folder.news.everything = false;
            folder.news.absent = false;
            folder.news.names.swap(folder.changed);
        }
        folder.changed.clear();
        if (folder.news.everything || folder.news.absent || !folder.news.names.empty())
            withNews_.push_back(key);
    };
    for (const Key key : touched_) {
        if (const auto found = folders_.find(key); found != folders_.end())
            compose(key, found->second);
    }
    for (const Key key : steady_) {
        if (const auto found = folders_.find(key); found != folders_.end())
            compose(key, found->second);
    }
    touched_.clear();
}

void FolderWatch::requestReset(Key key) {
    Folder& folder = folders_.at(key);
    if (folder.reset) return;
    folder.reset = true;
    resets_.push_back(key);
}

void FolderWatch::setUpTop(Key key) {
    setUpTopWatches(key);
    noteState(key);
}

void FolderWatch::setUpChild(Key key) {
    setUpChildWatch(key);
    noteState(key);
}

void FolderWatch::noteState(Key key) {
    const Folder& folder = folders_.at(key);
    if (folder.state == State::watched) {
        steady_.erase(key);
    } else {
        steady_.insert(key);
    }
    // Its news is that of a new folder until the next poll composes it from events.
    touched_.push_back(key);
    if (folder.reset) resets_.push_back(key);
}

void FolderWatch::setUpTopWatches(Key key) {
    release(key);
    Folder& folder = folders_.at(key);
    folder.reset = false;
    folder.setUpAt = polls_;  // its news is that of a new folder until the next poll
    folder.news = News{.everything = true, .absent = false, .names = {}};
    std::vector<Key> children;
    for (const auto& [name, child] : folder.children)
        children.push_back(child);
    const auto setUpChildren = [this, &children] {
        for (const Key child : children)
            setUpChild(child);
    };
    if (!queue_) return setUpChildren();

    // The way down from the root: every folder on it that exists is guarded against being
    // moved or deleted; a link on the way, or the first missing folder, by its entry in the
    // folder above.
    std::vector<Path> way{folder.path.root_path()};
    for (const Path& part : folder.path.relative_path()) {
        if (!part.empty()) way.push_back(way.back() / part);
    }
    struct Guard {
        Path path;
        std::uint32_t mask;
        std::string entry;
    };
    std::vector<Guard> guards;
    std::optional<std::size_t> missing;
    for (std::size_t i = 1; i < way.size(); ++i) {
        struct stat status {};
        // A file where a folder should be holds no folder to watch, as if there was none.
        if (::lstat(way[i].c_str(), &status) != 0 ||
            (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))) {
            missing = i;
            break;
        }
        if (S_ISLNK(status.st_mode))
            guards.push_back({way[i - 1], kGuardMask | kEntryMask, way[i].filename()});
    }
    const std::size_t above = missing ? *missing : way.size() - 1;
    for (std::size_t i = 0; i < above; ++i)
        guards.push_back({way[i], kGuardMask, {}});
    if (missing)
        guards.push_back({way[*missing - 1], kGuardMask | kEntryMask, way[*missing].filename()});

    const Path& deepest = missing ? way[*missing - 1] : folder.path;
    if (!queue_->reportsChanges(deepest)) {
        say(Concern::eventless, deepest);
        return setUpChildren();
    }
    for (const Guard& guard : guards) {
        const auto watch = addWatch(guard.path, guard.mask, key, true, guard.entry);
        if (!watch) {
            release(key);
            return setUpChildren();
        }
        folders_.at(key).guards.push_back(*watch);
    }
    if (missing) {
        Folder& absent = folders_.at(key);
        absent.state = State::absent;
        absent.news = News{.everything = false, .absent = true, .names = {}};
        return setUpChildren();
    }
    const Expected<int, int> own = queue_->add(folder.path, kFolderMask);
    Folder& top = folders_.at(key);
    if (own) {
        top.watch = *own;
        roles_[*own].push_back(Role{.key = key, .guard = false, .entry = {}});
        top.state = State::watched;
    } else if (own.error() == ENOENT || own.error() == ENOTDIR) {
        // Gone since the way down was looked at: look again at the next poll.
        top.state = State::absent;
        top.news = News{.everything = false, .absent = true, .names = {}};
        top.reset = true;
    } else {
        say(own.error() == ENOSPC ? Concern::limit : Concern::failure, top.path, own.error());
        release(key);
    }
    setUpChildren();
}

void FolderWatch::setUpChildWatch(Key key) {
    release(key);
    Folder& folder = folders_.at(key);
    folder.reset = false;
    folder.setUpAt = polls_;
    folder.news = News{.everything = true, .absent = false, .names = {}};
    std::vector<Key> children;
    for (const auto& [name, child] : folder.children)
        children.push_back(child);
    const auto setUpChildren = [this, &children] {
        for (const Key child : children)
            setUpChild(child);
    };
    const Folder& parent = folders_.at(*folder.parent);
    // Below a folder whose changes are not reported, a child's own watch could follow a folder
    // that was moved away and replaced: it counts as unwatched too.
    if (!queue_ || parent.state == State::unwatched) return setUpChildren();
    if (parent.state == State::absent) {
        folder.state = State::absent;
        folder.news = News{.everything = false, .absent = true, .names = {}};
        return setUpChildren();
    }
    const Path path = folder.path;
    const auto watch = addWatch(path, kFolderMask, key, false, {});
    Folder& child = folders_.at(key);
    if (watch) {
        child.watch = *watch;
        child.state = State::watched;
        // A link to a folder on a network or FUSE file system reports nothing of its own.
        if (!queue_->reportsChanges(path)) {
            say(Concern::eventless, path);
            release(key);
        }
    } else if (child.state == State::absent) {
        child.news = News{.everything = false, .absent = true, .names = {}};
    }
    setUpChildren();
}

std::optional<int> FolderWatch::addWatch(const Path& path, std::uint32_t mask, Key key, bool guard,
                                         const std::string& entry) {
    if (roles_.size() >= budget_) {
        say(Concern::limit, path);
        return std::nullopt;
    }
    const Expected<int, int> watch = queue_->add(path, mask);
    if (!watch) {
        const int error = watch.error();
        if (!guard && (error == ENOENT || error == ENOTDIR)) {
            folders_.at(key).state = State::absent;
        } else {
            say(error == ENOSPC ? Concern::limit : Concern::failure, path, error);
        }
        return std::nullopt;
    }
    roles_[*watch].push_back(Role{.key = key, .guard = guard, .entry = entry});
    return *watch;
}

void FolderWatch::release(Key key) {
    Folder& folder = folders_.at(key);
    const std::vector<int> guards = std::move(folder.guards);
    folder.guards.clear();
    const int own = folder.watch;
    folder.watch = -1;
    folder.state = State::unwatched;
    for (const int guard : guards)
        releaseWatch(guard, key);
    if (own >= 0) releaseWatch(own, key);
}

void FolderWatch::releaseWatch(int watch, Key key) {
    const auto roles = roles_.find(watch);
    if (roles == roles_.end()) return;
    std::erase_if(roles->second, [key](const Role& role) { return role.key == key; });
    if (!roles->second.empty()) return;
    roles_.erase(roles);
    if (queue_) queue_->remove(watch);
}

void FolderWatch::say(Concern concern, const Path& path, int error) {
    const unsigned bit = 1u << static_cast<unsigned>(concern);
    if (said_ & bit) return;
    said_ |= bit;
    const std::string again = "; " + label_ + " wird bei jedem Aufruf neu geprüft";
    switch (concern) {
        case Concern::queue:
            log::line(
                "Varn: Änderungen an Dateien werden nicht gemeldet (inotify nicht verfügbar)" +
                again);
            break;
        case Concern::eventless:
            log::line("Varn: " + path.string() +
                      " liegt auf einem Dateisystem ohne Änderungsmeldungen (Netzwerk oder FUSE)" +
                      again);
            break;
        case Concern::limit:
            log::line(
                "Varn: Grenze der beobachteten Ordner erreicht "
                "(fs.inotify.max_user_watches) bei " +
                path.string() + "; " + label_ +
                " wird, wo nicht beobachtet, bei jedem Aufruf neu geprüft");
            break;
        case Concern::failure:
            log::line("Varn: " + path.string() + " nicht beobachtbar (" + describe(error) + ")" +
                      again);
            break;
        case Concern::overflow:
            log::line("Varn: Änderungsmeldungen übergelaufen; " + label_ +
                      " wird einmal ganz neu geprüft");
            break;
    }
}

}  // namespace varn
