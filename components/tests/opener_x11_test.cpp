#include "components/helpviewer.h"
#include "platform/scriptedprompts.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

using platform::MsgKind;

// The desktop's own opener, as the programs call it: with none on the PATH the user is told
// where the page is; with one, it gets the page's URL.
TEST(OpenLocalPage, TheDesktopsOpenerGetsTheUrlOrTheUserHearsItCouldNotStart) {
    int argc = 1;
    char name[] = "opener_x11_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const std::string dir = testing::TempDir() + "opener-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    const std::string page = dir + "My Page.html";
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::unsetenv("BROWSER");

    ::setenv("PATH", dir.c_str(), 1);
    platform::ScriptedPrompts refused;
    refused.expectMessage(MsgKind::Warning, components::browserNotStartedMessage(page));
    EXPECT_FALSE(components::openLocalPage(page, components::openUrlWithDesktop, refused));
    EXPECT_TRUE(refused.done());

    const std::string seen = dir + "seen.txt";
    {
        std::ofstream opener(dir + "xdg-open");
        opener << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen << "'\n";
    }
    std::filesystem::permissions(dir + "xdg-open", std::filesystem::perms::owner_all);
    platform::ScriptedPrompts quiet;
    EXPECT_TRUE(components::openLocalPage(page, components::openUrlWithDesktop, quiet));
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(quiet.done());
    for (int i = 0; i < 100 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(seen);
    const std::string url{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(url, "file://" + dir + "My%20Page.html");
    std::filesystem::remove_all(dir);
}

} // namespace
