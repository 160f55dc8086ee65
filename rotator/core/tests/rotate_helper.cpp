// Runs "Rotate All" unattended and prints the log, one line each, so that a test can run a
// rotation in a child process: with a file-size limit, as another user, beside another run or
// to be killed. Exits 1 when a site was not published or nothing was rotated, else 0.
// Usage: rotator_rotate_helper DATA_DIRECTORY BACKUPS(0|1) [LOCK_WAIT_MS]

#include "gallery/core/sitestore.h"
#include "platform/filelock.h"
#include "platform/prompts.h"
#include "rotator/core/rotationengine.h"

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

} // namespace

int main(int argc, char** argv) {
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
    rotator::RotationEngine engine(store, options, log, prompts, mailer, host);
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
