// Runs "Rotate All" unattended and prints the log, one line each, so that a test can run a
// rotation in a child process: with a file-size limit, as another user, beside another run or
// to be killed. Exits 1 when a site was not published or nothing was rotated, else 0.
// Usage: rotator_rotate_helper DATA_DIRECTORY BACKUPS(0|1) [LOCK_WAIT_MS] [--kill-at-step=K]
//        [--kill-when-committed]
// --kill-at-step=K: the process kills itself (SIGKILL) instead of making the K-th rename or
// removal of its publication; --kill-when-committed: right after the journal is marked
// committed.

#include "gallery/core/sitestore.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"
#include "platform/prompts.h"
#include "rotator/core/rotationengine.h"
#include "testing/tempdir.h"

#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "2026-01-02 03:04:05"; }
};

class NoMailer : public rotator::LogMailer {
public:
    void sendLog(rotator::RotationLog&) override {}
};

// Kills the process at a chosen step of its publication.
class KillingCalls : public platform::FileSystemCalls {
public:
    int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override {
        if (!ofDataFolder(to)) {
            step();
            return FileSystemCalls::renameAt(fromDir, from, toDir, to, flags);
        }
        const int result = FileSystemCalls::renameAt(fromDir, from, toDir, to, flags);
        if (endsWith(to, ".journal")) {
            committing = true;
            if (killWhenCommitted &&
                testing_support::readText(to).find("\ncommitted\t") != std::string::npos)
                std::raise(SIGKILL);
        }
        return result;
    }
    int unlinkAt(int dir, const char* name, int flags) override {
        if (!ofDataFolder(name))
            step();
        return FileSystemCalls::unlinkAt(dir, name, flags);
    }
    // Steps count from the journal on: what a recovery does before is not a step.
    void step() {
        if (committing && ++steps == killAtStep)
            std::raise(SIGKILL);
    }
    bool committing = false;
    int steps = 0;
    int killAtStep = 0;
    bool killWhenCommitted = false;

private:
    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    // The journal and the record, not the live folder.
    static bool ofDataFolder(const std::string& path) {
        return endsWith(path, ".journal") || endsWith(path, ".published") ||
               path.find(".journal.") != std::string::npos ||
               path.find(".published.") != std::string::npos;
    }
};

} // namespace

int main(int argc, char** argv) {
    KillingCalls killing;
    const platform::UseFileSystemCalls use(killing);
    while (argc > 3 && std::string(argv[argc - 1]).rfind("--", 0) == 0) {
        const std::string flag = argv[--argc];
        if (flag.rfind("--kill-at-step=", 0) == 0)
            killing.killAtStep = std::atoi(flag.c_str() + 15);
        else if (flag == "--kill-when-committed")
            killing.killWhenCommitted = true;
        else
            return 2;
    }
    if (argc != 3 && argc != 4)
        return 2;
    platform::DefaultPrompts prompts;
    gallery::SiteStore store(argv[1], prompts);
    store.loadSiteList();

    rotator::TRotationOptions options;
    options.LogOnlyErrors = false;
    options.Logging = false;
    options.CreateBackups = std::string(argv[2]) == "1";
    FixedClock clock;
    rotator::RotationLog log(options, clock);
    NoMailer mailer;
    rotator::RotationHost host;
    rotator::RotationEngine engine(store, options, log, prompts, mailer, host,
                                   ::geteuid() == 0 ? rotator::ActingFor::Root
                                                    : rotator::ActingFor::User);
    engine.setAutomaticMode(true);
    if (argc == 4) {
        const std::chrono::milliseconds wait(std::atoll(argv[3]));
        engine.setRotationLockWait(wait);
        platform::FileLock::setDefaultLockWait(wait);
    }
    engine.btnrotateallClick();
    for (const std::string& line : log.lines())
        std::printf("%s\n", line.c_str());
    return engine.rotationFailed() || engine.anotherRotationRunning() ? 1 : 0;
}
