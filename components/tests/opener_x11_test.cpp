#include "components/helpviewer.h"
#include "platform/scriptedprompts.h"
#include "testing/waitfor.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using platform::MsgKind;

// The desktop's own opener, as the programs call it, replaced by a script on the PATH: with
// none the user is told where the page is; one that fails says so too, without the window
// waiting for it; one that succeeds, or still runs when the watch is over, gets the page's URL
// and nothing is said.
TEST(OpenLocalPage, TheOpenersExitDecidesWhetherTheUserIsTold) {
    int argc = 1;
    char name[] = "opener_x11_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const std::string dir = testing::TempDir() + "opener-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    const std::string page = dir + "My Page.html";
    const std::string seen = dir + "seen.txt";
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.c_str(), 1);
    std::filesystem::remove(dir + "xdg-open");

    platform::ScriptedPrompts refused;
    refused.expectMessage(MsgKind::Warning, components::browserNotStartedMessage(page));
    EXPECT_FALSE(components::openLocalPage(page, components::openUrlWithDesktop, refused));
    EXPECT_TRUE(refused.done());

    struct Case {
        const char* name;
        const char* body; // the opener's script after it noted its argument
        bool told;
    };
    const Case cases[] = {
        {"exits 0", "exit 0", false},
        {"exits 3, no method available", "exit 3", true},
        {"killed by a signal", "kill -9 $$", true},
        {"stays until the browser closes", "/bin/sleep 1; exit 0", false},
        {"fails after the watch", "/bin/sleep 4; exit 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(seen);
        {
            std::ofstream opener(dir + "xdg-open");
            opener << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen << "'\n" << c.body << "\n";
        }
        std::filesystem::permissions(dir + "xdg-open", std::filesystem::perms::owner_all);
        platform::ScriptedPrompts prompts;
        if (c.told)
            prompts.expectMessage(MsgKind::Warning, components::browserNotStartedMessage(page));
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(components::openLocalPage(page, components::openUrlWithDesktop, prompts));
        EXPECT_LT(clock.elapsed(), 1000) << "the window does not wait for the opener";
        if (c.told) {
            EXPECT_TRUE(qttest::waitFor([&] { return prompts.done(); }, 5000));
        } else {
            // Past the watch and past the late failure: nothing is said.
            qttest::waitFor([] { return false; }, components::kOpenerWatchMs + 1500);
            EXPECT_TRUE(prompts.done());
        }
        EXPECT_TRUE(qttest::waitFor([&] { return std::filesystem::exists(seen); }, 5000));
        std::ifstream in(seen);
        const std::string url{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(url, "file://" + dir + "My%20Page.html");
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

} // namespace
