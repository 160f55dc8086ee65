#include "components/helpviewer.h"
#include "components/urilist.h"
#include "platform/scriptedprompts.h"
#include "testing/waitfor.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::MsgKind;

// Local pages open at a URL made from the path's bytes, which Qt passes on unchanged and
// which names the page again; when the browser cannot be started the user is told where the
// page is.
TEST(OpenLocalPage, BuildsTheUrlFromThePathsBytesAndSaysWhenTheBrowserDidNotStart) {
    struct Case {
        std::string page;
        std::string anchor;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"/srv/site/index.html", "", "file:///srv/site/index.html"},
        {"/srv/My Site/a b.html", "", "file:///srv/My%20Site/a%20b.html"},
        {"/srv/\xC3\xA9t\xC3\xA9.html", "", "file:///srv/%C3%A9t%C3%A9.html"},
        {"/srv/\xE9t\xE9 latin1.html", "", "file:///srv/%E9t%E9%20latin1.html"},
        {"/srv/#1 100%?.html", "", "file:///srv/%231%20100%25%3F.html"},
        {"/data/help/index.html", "context-56", "file:///data/help/index.html#context-56"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        for (const bool opens : {true, false}) {
            platform::ScriptedPrompts prompts;
            if (!opens)
                prompts.expectMessage(MsgKind::Warning,
                                      components::browserNotStartedMessage(c.page));
            std::vector<std::string> urls;
            const bool opened = components::openLocalPage(
                c.page,
                [&](const std::string& url, const components::OpenFailed&) {
                    urls.push_back(url);
                    return opens;
                },
                prompts, c.anchor);
            EXPECT_EQ(opened, opens);
            EXPECT_TRUE(prompts.done());
            ASSERT_EQ(urls, std::vector<std::string>{c.url});
        }
        const QByteArray url = QByteArray::fromStdString(c.url);
        EXPECT_EQ(QUrl::fromEncoded(url).toEncoded(), url);
        EXPECT_EQ(components::localFilesFromUriList(url + "\r\n"),
                  std::vector<std::string>{c.page});
    }
    EXPECT_NE(components::browserNotStartedMessage("/srv/a.html").find("/srv/a.html"),
              std::string::npos);
}

// An opener that fails after it started is said as one that could not start.
TEST(OpenLocalPage, AFailureReportedLaterIsSaid) {
    platform::ScriptedPrompts prompts;
    components::OpenFailed later;
    EXPECT_TRUE(components::openLocalPage(
        "/srv/a.html",
        [&](const std::string&, const components::OpenFailed& failed) {
            later = failed;
            return true;
        },
        prompts));
    EXPECT_TRUE(prompts.done());
    prompts.expectMessage(MsgKind::Warning, components::browserNotStartedMessage("/srv/a.html"));
    later();
    EXPECT_TRUE(prompts.done());
}

// With the current folder gone a relative path has no URL: the user is told, nothing throws.
TEST(OpenLocalPage, ARelativePathWithTheCurrentFolderGone) {
    const std::string before = std::filesystem::current_path().string();
    const std::string gone = testing::TempDir() + "gone-" + std::to_string(::getpid());
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    EXPECT_EQ(components::fileUri("page.html"), QByteArray());
    EXPECT_EQ(components::uriList({"page.html", "/srv/a b.html"}),
              QByteArray("file:///srv/a%20b.html\r\n"));
    platform::ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Warning, components::browserNotStartedMessage("page.html"));
    bool asked = false;
    EXPECT_FALSE(components::openLocalPage(
        "page.html",
        [&](const std::string&, const components::OpenFailed&) { return asked = true; }, prompts));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(prompts.done());
    std::filesystem::current_path(before);
}

// The desktop's own opener, as the programs call it, replaced by a script on the PATH: with
// none the user is told where the page is; one that fails says so too, without the window
// waiting for it; one that succeeds, or still runs when the watch is over, gets the page's URL
// and nothing is said.
TEST(OpenLocalPage, TheOpenersExitDecidesWhetherTheUserIsTold) {
    int argc = 1;
    char name[] = "helpviewer_test";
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

// The opener gets none of the program's descriptors, not even one left open across exec.
TEST(OpenLocalPage, TheOpenerInheritsNoDescriptorOfTheProgram) {
    int argc = 1;
    char name[] = "helpviewer_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const std::string dir = testing::TempDir() + "opener-fds-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir);
    const std::string seen = dir + "fds.txt";
    {
        std::ofstream opener(dir + "xdg-open");
        opener << "#!/bin/sh\nls /proc/$$/fd > '" << seen << ".part'; mv '" << seen << ".part' '"
               << seen << "'\n";
    }
    std::filesystem::permissions(dir + "xdg-open", std::filesystem::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    constexpr int kOpen = 47;
    ASSERT_EQ(::dup2(STDERR_FILENO, kOpen), kOpen); // without close-on-exec
    platform::ScriptedPrompts prompts;
    EXPECT_TRUE(components::openLocalPage(dir + "page.html", components::openUrlWithDesktop,
                                          prompts));
    EXPECT_TRUE(qttest::waitFor([&] { return std::filesystem::exists(seen); }, 5000));
    ::close(kOpen);
    std::ifstream in(seen);
    std::vector<std::string> fds;
    for (std::string fd; in >> fd;)
        fds.push_back(fd);
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(kOpen)), 0);
    ::setenv("PATH", savedPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

} // namespace
