/*
 * Keeps inotify watches in line with the folders that TDiscMonitorThread objects ask for, and
 * turns kernel events into coalesced Changed() reports on each watcher's thread. Every watcher
 * owns an Entry that it shares with one Service; the Service owns the inotify descriptor, an
 * eventfd used to wake it, and a worker thread. Setters change the Entry under Service::mutex,
 * bump its generation and wake the worker. Each worker pass copies new parameters, reconciles
 * watches, posts due reports and polls. Events mark entries pending, and folder events add or drop
 * watches below a subtree root.
 */
#include "platform/discmonitor.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace watch {
namespace {

using Clock = std::chrono::steady_clock;
using State = TDiscMonitorThread::WatchState;

// -1 means no limit of our own. LimitWatchesForTesting sets it, and addWatch then fails with
// ENOSPC once pathsOf_ holds that many descriptors.
std::atomic<int> watchLimit{-1};

// Only names that appear or vanish, and the watched folder itself going, are asked for; edits to
// file contents are not. IN_ONLYDIR makes a watch on anything but a folder fail.
constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// path lies strictly below root.
bool below(const std::string& path, const std::string& root) {
    // For the root "/", every absolute path other than "/" itself lies below it.
    if (root == "/")
        return path.size() > 1 && path[0] == '/';
    // The '/' check keeps siblings with a shared prefix out: below("/a/b", "/a") is true, but
    // below("/ab", "/a") is false because path[2] is 'b'.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

std::string join(const std::string& folder, const char* name) {
    // Avoids "//name" when folder is the root.
    return folder == "/" ? std::string("/").append(name) : folder + "/" + name;
}

// stat follows links, so a link to a folder counts as a folder. st, when given, receives the
// device and inode for the caller.
bool isFolder(const std::string& path, struct stat* st = nullptr) {
    struct stat local {};
    struct stat& s = st ? *st : local;
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// An empty directory stays empty, and reconcile then leaves the watcher Missing with no watch.
std::string normalised(const std::string& directory) {
    if (directory.empty())
        return {};
    std::error_code ec;
    std::string path = std::filesystem::absolute(directory, ec).lexically_normal().string();
    // lexically_normal keeps a trailing slash ("/a/b/" stays "/a/b/"), so it is stripped here to
    // make the string comparable with the joined paths in wdOf_.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// The first group of fields is shared with the UI thread under Service::mutex. The second group is
// touched only by the worker thread.
struct Entry {
    // Guarded by Service::mutex.
    TDiscMonitorThread* owner = nullptr;
    std::string directory;
    int filter = TDiscMonitorThread::FileName | TDiscMonitorThread::DirName;
    bool subtree = false;
    bool resumed = false;
    // generation starts at 1 and applied at 0, so the first Resume always gets applied. applied ==
    // 0 marks an entry whose parameters were never taken over, and reconcile and limitReached skip
    // it.
    unsigned generation = 1;
    // Set when a deliverChange is posted and cleared by deliverChange itself, so at most one
    // report per watcher waits in the event queue.
    bool reportQueued = false;
    State state = State::Suspended;
    QString errorText;

    // The worker's own.
    unsigned applied = 0;
    std::string root;
    int rootFilter = 0;
    bool rootSubtree = false;
    bool watching = false;
    bool seenMissing = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // The nearest existing folder above a missing root. It is watched so that the root's creation
    // is seen.
    std::string ancestor;
    bool pending = false;
    Clock::time_point due{};
    Clock::time_point lastReport{};

    // The root itself always counts. Folders below the root count only for a subtree watcher, and
    // nothing counts until the root is watched.
    bool covers(const std::string& folder) const {
        return watching && (folder == root || (rootSubtree && below(folder, root)));
    }
};

class Service {
public:
    // The service is held through a weak_ptr, so it lives while any watcher holds it. When the
    // last watcher goes, the service is destroyed and its thread joined; the next watcher creates
    // a fresh one.
    static std::shared_ptr<Service> instance() {
        static std::mutex guard;
        static std::weak_ptr<Service> shared;
        std::lock_guard lock(guard);
        auto service = shared.lock();
        if (!service) {
            service = std::make_shared<Service>();
            shared = service;
        }
        return service;
    }

    Service() {
        // A failure is kept in initError and reported by Resume. The thread still runs, and poll
        // ignores the negative descriptor.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            initError = errno;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }

    ~Service() {
        {
            std::lock_guard lock(mutex);
            // stop_ is read by run under the mutex at the top of each pass. The atomic stopping_
            // also lets addTree abandon a long walk without taking the lock.
            stop_ = true;
        }
        stopping_ = true;
        // Makes poll return at once, even when it was waiting with no timeout.
        wake();
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        if (wake_ >= 0)
            ::close(wake_);
    }

    void add(std::shared_ptr<Entry> entry) {
        std::lock_guard lock(mutex);
        // A new entry reaches live_ at the worker's next pass. It does nothing until Resume sets
        // resumed and wakes the worker.
        entries_.push_back(std::move(entry));
    }

    void wake() {
        const uint64_t one = 1;
        if (wake_ >= 0) {
            // Adds to the eventfd counter, which makes it readable. run drains it with one read.
            [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        }
    }

    // Posts the entry's error text to its owner when it changed. Caller holds the mutex.
    static void postError(Entry& e, const QString& text) {
        // Posting only changed texts is what makes a repeated limit failure reach the owner once.
        if (e.errorText == text)
            return;
        e.errorText = text;
        if (e.owner)
            QMetaObject::invokeMethod(e.owner, &TDiscMonitorThread::deliverError,
                                      Qt::QueuedConnection);
    }

    std::mutex mutex;
    int initError = 0;

private:
    // Parameters are copied under the lock, but reconcile does its filesystem work without it.
    // deliver then posts what is due, and poll sleeps until the earliest due report, an event or a
    // wake.
    void run() {
        for (;;) {
            bool reconcileNeeded = false;
            {
                std::lock_guard lock(mutex);
                if (stop_)
                    return;
                reconcileNeeded = takeParameters();
            }
            if (reconcileNeeded)
                reconcile();
            deliver();
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // Any poll error other than an interrupted call ends the worker for good.
            if (::poll(fds, 2, timeout()) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
            }
            if (fds[0].revents & POLLIN)
                readEvents();
        }
    }

    // Drops gone watchers and applies changed parameters; true when the watches must be
    // brought in line. Caller holds the mutex.
    bool takeParameters() {
        // Entries whose owner was cleared by the watcher's destructor are dropped here. Dropping
        // them frees the Entry, and reconcile then lets go of their watches.
        const auto gone = std::remove_if(entries_.begin(), entries_.end(),
                                         [](const auto& e) { return e->owner == nullptr; });
        bool changed = gone != entries_.end();
        entries_.erase(gone, entries_.end());
        // live_ is a copy that only the worker assigns, so the worker may walk it without the lock
        // while the UI thread adds to entries_.
        live_ = entries_;
        for (const auto& e : live_) {
            // Suspended entries, and entries whose generation was already applied, keep their
            // watches.
            if (!e->resumed || e->applied == e->generation)
                continue;
            e->applied = e->generation;
            e->root = normalised(e->directory);
            e->rootFilter = e->filter;
            e->rootSubtree = e->subtree;
            // Clearing watching makes reconcile set this watcher up from scratch. The old watches
            // are dropped as unused unless another watcher needs them.
            e->watching = false;
            e->seenMissing = false;
            e->ancestor.clear();
            e->pending = false;
            changed = true;
        }
        return changed;
    }

    int timeout() const {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (const auto& e : live_)
            if (e->pending)
                next = std::min(next, e->due);
        // With nothing pending, poll waits without a timeout (-1).
        if (next == Clock::time_point::max())
            return -1;
        if (next <= now)
            return 0;
        // Rounding up keeps poll from waking just before the due time. A report due in 2.3 ms
        // gives 3.
        return static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
    }

    void markPending(Entry& e) {
        // An entry that is already pending keeps its due time, so a burst of events merges into
        // one report.
        if (e.pending)
            return;
        e.pending = true;
        // After a quiet spell the report is due at once. If the last report was 40 ms ago, the
        // next one is due 60 ms from now.
        e.due = std::max(Clock::now(), e.lastReport + TDiscMonitorThread::ReportInterval);
    }

    // Posts due reports; a watcher whose last report still waits in its queue gets the next
    // one an interval later.
    void deliver() {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        for (const auto& e : live_) {
            if (!e->pending || e->due > now)
                continue;
            // A destroyed watcher's report is dropped.
            if (!e->owner) {
                e->pending = false;
            } else if (e->reportQueued) {
                // The previous report has not been handled yet, so this one waits a full interval
                // and is checked again then.
                e->due = now + TDiscMonitorThread::ReportInterval;
            } else {
                e->reportQueued = true;
                e->pending = false;
                e->lastReport = now;
                QMetaObject::invokeMethod(e->owner, &TDiscMonitorThread::deliverChange,
                                          Qt::QueuedConnection);
            }
        }
    }

    // Watches path (following a link only for a watcher's own folder); the watch
    // descriptor, or -1 with errno set.
    int addWatch(const std::string& path, bool follow) {
        const int limit = watchLimit.load();
        // The count is of distinct descriptors, not of paths.
        if (limit >= 0 && static_cast<int>(pathsOf_.size()) >= limit) {
            errno = ENOSPC;
            return -1;
        }
        const int wd = ::inotify_add_watch(fd_, path.c_str(),
                                           WatchMask | (follow ? 0u : uint32_t(IN_DONT_FOLLOW)));
        if (wd < 0)
            return -1;
        // inotify gives the same descriptor for the same inode. A known path with a different
        // descriptor means the folder was replaced, so its old mapping is dropped first.
        const auto known = wdOf_.find(path);
        if (known != wdOf_.end() && known->second != wd)
            forget(path);
        wdOf_[path] = wd;
        // Several paths can share one descriptor, for example a root reached through a link and
        // the same folder found inside another watcher's tree.
        auto& paths = pathsOf_[wd];
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
        return wd;
    }

    void forget(const std::string& path) {
        const auto it = wdOf_.find(path);
        if (it == wdOf_.end())
            return;
        const int wd = it->second;
        wdOf_.erase(it);
        auto& paths = pathsOf_[wd];
        paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
        // The kernel watch is removed only when no path uses the descriptor any more.
        if (paths.empty()) {
            ::inotify_rm_watch(fd_, wd);
            pathsOf_.erase(wd);
        }
    }

    // Forgets the watches of folder and of everything below it.
    void forgetTree(const std::string& folder) {
        forget(folder);
        // In the ordered map, the paths below folder sort between folder + "/" and folder + "0".
        // For "/a", "/a/b" falls inside that range, while "/a.b" sorts before it and "/ab" after
        // it.
        const std::string low = folder == "/" ? "/" : folder + "/";
        const std::string high = folder == "/" ? "0" : folder + "0"; // '0' follows '/'
        // The paths are collected first, because forget erases from wdOf_.
        std::vector<std::string> doomed;
        for (auto it = wdOf_.lower_bound(low); it != wdOf_.end() && it->first < high; ++it)
            doomed.push_back(it->first);
        for (const auto& path : doomed)
            forget(path);
    }

    void limitReached(const std::string& folder) {
        const QString text =
            QStringLiteral("The system's limit of folder watches is reached "
                           "(fs.inotify.max_user_watches); changes below \"%1\" are not all "
                           "shown.")
                .arg(QString::fromStdString(folder));
        std::lock_guard lock(mutex);
        // Reaches every applied watcher whose root contains the failing folder.
        for (const auto& e : live_)
            if (e->applied != 0 && (folder == e->root || below(folder, e->root)))
                postError(*e, text);
    }

    // Watches every folder below top (not following links). Stops at the watch limit and
    // when the service stops.
    void addTree(const std::string& top) {
        // A depth-first walk with its own stack. Only a folder whose watch succeeded is descended
        // into.
        std::vector<std::string> stack{top};
        while (!stack.empty() && !stopping_) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            DIR* dir = ::opendir(folder.c_str());
            // Folders that cannot be opened, for example because of permissions or a removal
            // during the walk, are skipped silently.
            if (!dir)
                continue;
            while (const dirent* item = ::readdir(dir)) {
                if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
                    continue;
                const std::string child = join(folder, item->d_name);
                bool directory = item->d_type == DT_DIR;
                // When readdir gives no type, lstat decides. Like d_type, it does not follow
                // links, so linked folders are never walked.
                if (item->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    directory = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (!directory)
                    continue;
                if (addWatch(child, false) >= 0) {
                    stack.push_back(child);
                } else if (errno == ENOSPC) {
                    ::closedir(dir);
                    limitReached(top);
                    return;
                }
            }
            ::closedir(dir);
        }
    }

    // The lock is needed because the UI thread reads state through State().
    void setState(Entry& e, State state) {
        std::lock_guard lock(mutex);
        e.state = state;
    }

    // Brings one watcher's watches in line with its folder: watched while it exists, else its
    // nearest existing ancestor is watched so that its appearance is seen.
    void reconcile(Entry& e) {
        // Entries whose parameters were never applied have no watches to keep.
        if (e.applied == 0)
            return;
        struct stat st {};
        const bool exists = !e.root.empty() && isFolder(e.root, &st);
        // The root counts as gone when it no longer exists, has a different device or inode (it
        // was replaced), or has lost its watch, which handle erases on IN_IGNORED.
        if (e.watching &&
            (!exists || st.st_dev != e.dev || st.st_ino != e.ino || !wdOf_.count(e.root))) {
            // Gone or replaced: the old watches belong to other folders now.
            forgetTree(e.root);
            e.watching = false;
            e.seenMissing = true;
            // The disappearance itself is reported.
            markPending(e);
        }
        if (e.watching || e.root.empty()) {
            setState(e, e.watching ? State::Watching : State::Missing);
            return;
        }
        // Each pass either watches the root or watches its nearest existing ancestor. It loops
        // only when the next path component toward the root has appeared in the meantime, and the
        // 4096 cap bounds those retries.
        for (int depth = 0; depth < 4096; ++depth) {
            if (isFolder(e.root, &st)) {
                if (addWatch(e.root, true) >= 0) {
                    e.watching = true;
                    e.dev = st.st_dev;
                    e.ino = st.st_ino;
                    e.ancestor.clear();
                    if (e.rootSubtree)
                        addTree(e.root);
                    // A root that appears after being missing is reported as a change.
                    if (e.seenMissing)
                        markPending(e);
                    setState(e, State::Watching);
                    return;
                }
                if (errno == ENOSPC)
                    limitReached(e.root);
            }
            e.seenMissing = true;
            std::filesystem::path ancestor = std::filesystem::path(e.root).parent_path();
            // has_relative_path is false for "/", so the climb stops at the filesystem root.
            while (ancestor.has_relative_path() && !isFolder(ancestor.string()))
                ancestor = ancestor.parent_path();
            e.ancestor = ancestor.string();
            if (!wdOf_.count(e.ancestor) && addWatch(e.ancestor, true) < 0 && errno == ENOSPC)
                limitReached(e.root);
            // A folder made below the ancestor before its watch took effect: look again.
            const auto rest = std::filesystem::path(e.root).lexically_relative(ancestor);
            if (rest.empty() || !isFolder((ancestor / *rest.begin()).string()) ||
                e.ancestor == e.root)
                break;
        }
        setState(e, State::Missing);
    }

    // Every watcher is brought in line first, so the sweep below sees the final set of roots and
    // ancestors.
    void reconcile() {
        for (const auto& e : live_)
            reconcile(*e);
        // Drop the watches no watcher needs any more.
        std::vector<std::string> unused;
        for (const auto& [path, wd] : wdOf_) {
            const bool needed = std::any_of(live_.begin(), live_.end(), [&](const auto& e) {
                // A watch is kept while some applied watcher covers its path, or while some
                // missing watcher waits on it as an ancestor.
                return e->applied != 0 && (e->covers(path) || (!e->watching && e->ancestor == path));
            });
            if (!needed)
                unused.push_back(path);
        }
        for (const auto& path : unused)
            forget(path);
    }

    void readEvents() {
        // Each record is a header followed by len bytes of name. The buffer is aligned for the
        // header cast.
        alignas(inotify_event) char buffer[64 * 1024];
        bool structural = false;
        bool overflow = false;
        for (;;) {
            // The descriptor is non-blocking, so reading stops once the queue is empty.
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                handle(*event, structural, overflow);
            }
        }
        // New folders may have been created without being seen, so each subtree is walked again.
        // addWatch on an already watched folder only refreshes its mapping.
        if (overflow) {
            // Events were lost: everything may have changed, and new folders may be unwatched.
            for (const auto& e : live_) {
                if (e->applied == 0)
                    continue;
                markPending(*e);
                if (e->watching && e->rootSubtree)
                    addTree(e->root);
            }
        }
        if (structural || overflow)
            reconcile();
    }

    // structural asks readEvents to reconcile once for the whole batch. overflow asks it to mark
    // every watcher pending.
    void handle(const inotify_event& event, bool& structural, bool& overflow) {
        if (event.mask & IN_Q_OVERFLOW) {
            overflow = true;
            return;
        }
        const auto found = pathsOf_.find(event.wd);
        if (found == pathsOf_.end())
            return;
        // The kernel dropped the watch, either because the folder is gone or because of
        // inotify_rm_watch. Only mappings that still point at this descriptor are erased, since a
        // path may have been remapped already.
        if (event.mask & IN_IGNORED) {
            for (const auto& path : found->second)
                if (const auto it = wdOf_.find(path); it != wdOf_.end() && it->second == event.wd)
                    wdOf_.erase(it);
            pathsOf_.erase(found);
            structural = true;
            return;
        }
        // The watched folder itself went, so reconcile decides whether a root is gone or an
        // ancestor must move.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            structural = true;
            return;
        }
        // Only events about a named child go further.
        if (event.len == 0 || event.name[0] == '\0')
            return;
        const bool folder = event.mask & IN_ISDIR;
        const int kind = folder ? TDiscMonitorThread::DirName : TDiscMonitorThread::FileName;
        // The list is copied, because forgetTree and addWatch below can change pathsOf_.
        const std::vector<std::string> paths = found->second;
        for (const auto& path : paths) {
            for (const auto& e : live_)
                if (e->covers(path) && (e->rootFilter & kind))
                    markPending(*e);
            if (!folder)
                continue;
            const std::string child = join(path, event.name);
            structural = true;
            // A folder that went or moved away takes all the watches below it along.
            if (event.mask & (IN_MOVED_FROM | IN_DELETE))
                forgetTree(child);
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                // A new folder is watched, along with everything already inside it, only when a
                // subtree watcher's root lies above it.
                const bool wanted = std::any_of(live_.begin(), live_.end(), [&](const auto& e) {
                    return e->watching && e->rootSubtree && below(child, e->root);
                });
                if (!wanted)
                    continue;
                if (addWatch(child, false) >= 0)
                    addTree(child);
                else if (errno == ENOSPC)
                    limitReached(child);
            }
        }
    }

    int fd_ = -1;
    int wake_ = -1;
    std::thread thread_;
    bool stop_ = false;
    // stop_ is guarded by the mutex. stopping_ is atomic so that addTree can read it without the
    // lock.
    std::atomic<bool> stopping_{false};
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::shared_ptr<Entry>> live_;
    std::unordered_map<int, std::vector<std::string>> pathsOf_;
    // This map is ordered so that forgetTree can take a path prefix as a range. Only the worker
    // touches it or pathsOf_.
    std::map<std::string, int> wdOf_;
};

} // namespace watch

TDiscMonitorThread::TDiscMonitorThread(QObject* parent)
    : QObject(parent), service_(watch::Service::instance()),
      entry_(std::make_shared<watch::Entry>()) {
    // The entry is registered at once but stays Suspended until Resume.
    entry_->owner = this;
    service_->add(entry_);
}

TDiscMonitorThread::~TDiscMonitorThread() {
    {
        std::lock_guard lock(service_->mutex);
        // deliver and postError check owner under this same mutex before posting, so nothing is
        // posted for this object after this point. The worker frees the entry on its next pass.
        entry_->owner = nullptr;
    }
    // Wakes the worker so that the entry and its watches go promptly. Dropping service_ afterwards
    // destroys the service if this was its last watcher.
    service_->wake();
}

std::string TDiscMonitorThread::Directory() const {
    std::lock_guard lock(service_->mutex);
    return entry_->directory;
}

int TDiscMonitorThread::NotifyFilter() const {
    std::lock_guard lock(service_->mutex);
    return entry_->filter;
}

bool TDiscMonitorThread::WatchSubTree() const {
    std::lock_guard lock(service_->mutex);
    return entry_->subtree;
}

void TDiscMonitorThread::setDirectory(const std::string& directory) {
    std::lock_guard lock(service_->mutex);
    // An unchanged value leaves the generation alone, so no reconcile happens.
    if (entry_->directory == directory)
        return;
    entry_->directory = directory;
    changed();
}

void TDiscMonitorThread::setNotifyFilter(int filter) {
    std::lock_guard lock(service_->mutex);
    if (entry_->filter == filter)
        return;
    entry_->filter = filter;
    changed();
}

void TDiscMonitorThread::setWatchSubTree(bool on) {
    std::lock_guard lock(service_->mutex);
    if (entry_->subtree == on)
        return;
    entry_->subtree = on;
    changed();
}

// Caller holds the mutex.
void TDiscMonitorThread::changed() {
    // A generation ahead of applied is what makes the worker take the new parameters over.
    ++entry_->generation;
    // Before Resume, only the generation moves. Resume later wakes the worker, which applies the
    // latest values.
    if (entry_->resumed) {
        entry_->state = WatchState::Missing; // until the new watches are in place
        service_->wake();
    }
}

void TDiscMonitorThread::Resume() {
    std::lock_guard lock(service_->mutex);
    // Later calls change nothing. Only the first one reports an inotify failure.
    if (entry_->resumed)
        return;
    entry_->resumed = true;
    if (service_->initError != 0)
        watch::Service::postError(*entry_, QStringLiteral("Folders cannot be watched: %1.")
                                               .arg(QString::fromLocal8Bit(
                                                   std::strerror(service_->initError))));
    service_->wake();
}

TDiscMonitorThread::WatchState TDiscMonitorThread::State() const {
    std::lock_guard lock(service_->mutex);
    return entry_->state;
}

QString TDiscMonitorThread::ErrorText() const {
    std::lock_guard lock(service_->mutex);
    return entry_->errorText;
}

void TDiscMonitorThread::LimitWatchesForTesting(int limit) {
    watch::watchLimit = limit;
}

void TDiscMonitorThread::deliverChange() {
    {
        std::lock_guard lock(service_->mutex);
        // The flag is cleared before the signal is emitted, so a change made during a connected
        // slot can get a report of its own.
        entry_->reportQueued = false;
    }
    emit Changed();
}

void TDiscMonitorThread::deliverError() {
    emit Error(ErrorText());
}

} // namespace platform
