#include "components/helpviewer.h"
#include "components/urilist.h"
#include "platform/scriptedprompts.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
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

} // namespace
