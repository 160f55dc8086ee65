#pragma once
// Watching folders for created, deleted and renamed files and folders.
//
// Every watcher of the process shares one inotify instance and one worker thread. A change
// is reported as the Changed() signal on the watcher's own thread (the UI thread), and
// changes are coalesced: a watcher gets at most one report per ReportInterval and never has
// more than one report waiting in the event queue, so a burst of changes cannot flood or
// block the UI. Destroying a watcher is prompt, and no report reaches it afterwards.
//
//     auto* watcher = new platform::TDiscMonitorThread(node);   // suspended
//     watcher->setDirectory("/home/me/Pictures");
//     watcher->setWatchSubTree(true);
//     QObject::connect(watcher, &platform::TDiscMonitorThread::Changed, node, refresh);
//     watcher->Resume();
//
// A folder that does not exist yet is waited for: its appearance is reported, and so is its
// disappearance. When the kernel's limit of watches is reached the watcher reports Error()
// once with a clear text and goes on watching what it could.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

namespace platform {

namespace watch {
class Service;
struct Entry;
} // namespace watch

class TDiscMonitorThread : public QObject {
    Q_OBJECT

public:
    // Bits of NotifyFilter.
    enum : int { FileName = 1, DirName = 2 };
    enum class WatchState { Suspended, Missing, Watching };
    static constexpr std::chrono::milliseconds ReportInterval{100};

    // Created suspended: parameters can be set before Resume().
    explicit TDiscMonitorThread(QObject* parent = nullptr);
    ~TDiscMonitorThread() override;

    std::string Directory() const;
    void setDirectory(const std::string& directory);
    int NotifyFilter() const;
    void setNotifyFilter(int filter);
    bool WatchSubTree() const;
    void setWatchSubTree(bool on);

    // Starts watching; later parameter changes take effect at once.
    void Resume();
    // Suspended before Resume(); then Missing while the folder does not exist, cannot be
    // watched or is being set up after a change of parameters, and Watching once its
    // watches are in place.
    WatchState State() const;
    // The last error reported, or empty.
    QString ErrorText() const;

    // Lets a test stand in for the kernel's limit: at most limit watches in the process
    // (negative: the kernel's own limit only).
    static void LimitWatchesForTesting(int limit);

signals:
    void Changed();
    void Error(const QString& text);

private:
    friend class watch::Service;
    void deliverChange();
    void deliverError();
    void changed();

    std::shared_ptr<watch::Service> service_;
    std::shared_ptr<watch::Entry> entry_;
};

} // namespace platform
