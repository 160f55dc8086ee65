// Runs "Rotate Current" unattended for one site and prints the log, one line each, so that a
// test can run a rotation in a child process with a file-size limit or as another user.
// Usage: rotator_rotate_helper DATA_DIRECTORY SITE_KEY BACKUPS(0|1)

#include "gallery/core/sitestore.h"
#include "platform/prompts.h"
#include "rotator/core/rotationengine.h"

#include <algorithm>
#include <cstdio>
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
    if (argc != 4)
        return 2;
    platform::DefaultPrompts prompts;
    gallery::SiteStore store(argv[1], prompts);
    store.loadSiteList();
    const auto& sites = store.siteList();
    const auto it = std::find(sites.begin(), sites.end(), std::string(argv[2]));
    if (it == sites.end())
        return 3;
    store.setSelectedIndex(static_cast<int>(it - sites.begin()));
    store.loadsite(*it);

    rotator::TRotationOptions options;
    options.LogOnlyErrors = false;
    options.CreateBackups = std::string(argv[3]) == "1";
    FixedClock clock;
    rotator::RotationLog log(options, clock);
    NoMailer mailer;
    rotator::RotationHost host;
    rotator::RotationEngine engine(store, options, log, prompts, mailer, host);
    engine.setAutomaticMode(true);
    engine.btnRotateCurrentClick(false);
    for (const std::string& line : log.lines())
        std::printf("%s\n", line.c_str());
    return 0;
}
