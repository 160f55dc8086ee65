/*
 * Tests TShellTree against a real folder tree built under the temporary home that
 * shelltest::Environment sets up for each test. The fixture creates
 * pics/{Holiday/{Beach,Snow},Work} with a.jpg and roots the tree there. Each test then drives the
 * tree through its public calls (setPath, RefreshNode, Rename, label edits, context menu events)
 * and checks node labels, paths and child indicators. Folder watching runs asynchronously, so
 * tests poll with waitFor until Watching() is true before changing the disk. Prompts go to
 * ScriptedPrompts, which throw on a message that was not scripted.
 */
#include "components/shelltree.h"

#include "components/tests/shelltestfolder.h"
#include "platform/discmonitor.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace components;
using shelltest::touch;

using qttest::waitFor;

// Labels of the node's direct children in tree order. Comparing them with an expected vector
// checks sorting as well as content.
std::vector<std::string> texts(const TShellNode* node) {
    std::vector<std::string> out;
    for (int i = 0; i < node->childCount(); ++i)
        out.push_back(node->Child(i)->text(0).toStdString());
    return out;
}

// Edits node's label in place and ends the edit with Return.
void editLabel(TShellTree& tree, TShellNode* node, const QString& text) {
    tree.editItem(node);
    // Exactly one editor is required, so an editor left over from an earlier edit would fail here;
    // the deferred-delete flush at the end prevents that.
    const QList<QLineEdit*> editors = tree.viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1);
    editors.front()->setText(text);
    // Return commits the edit, and the tree acts on the new label, which in these tests means
    // renaming the folder.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editors.front(), &enter);
    // Lets the handling queued by the commit run before the caller checks labels and folders.
    QCoreApplication::processEvents();
    // The closed editor goes now, so that the next edit finds only its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A tree rooted at a small folder: pics/{Holiday/{Beach,Snow},Work}, pics/a.jpg.
class ShellTree : public ::testing::Test {
protected:
    // Runs after env_ is constructed, so pics() already lies under the test's own home.
    void SetUp() override {
        fs::create_directories(pics() / "Holiday" / "Beach");
        fs::create_directories(pics() / "Holiday" / "Snow");
        fs::create_directories(pics() / "Work");
        touch(pics() / "a.jpg");
        // The root is set only after the folders exist, so the first fill already sees Holiday and
        // Work.
        tree_.setRootDir(pics().string());
        tree_.setRootUsePIDL(false);
    }
    fs::path pics() const { return env_.home() / "pics"; }
    // Absolute path string of rel under pics, in the form the tree reports from Path().
    std::string at(const char* rel) const { return (pics() / rel).string(); }

    // Declared before prompts_ and tree_, so the environment is built first and destroyed last.
    // The tree is gone before its folders are removed and the environment variables restored.
    shelltest::Environment env_;
    platform::ScriptedPrompts prompts_;
    TShellTree tree_{prompts_};
};

TEST_F(ShellTree, PathSelectsTheNearestExistingFolder) {
    EXPECT_EQ(tree_.RootDir(), pics().string());
    EXPECT_EQ(tree_.Path(), pics().string());
    const struct {
        std::string set;
        std::string path;
    } cases[] = {
        {at("Holiday/Snow"), at("Holiday/Snow")},
        {at("Holiday/Snow/"), at("Holiday/Snow")},
        {at("Holiday/missing/deeper"), at("Holiday")},
        {at("Work"), at("Work")},
        {"", pics().string()},               // empty: the root
        {"/", pics().string()},              // outside the root: nothing new selected
        {"not/absolute", pics().string()},
    };
    for (const auto& c : cases) {
        // The cases run in order, and each leaves its selection in place. After "" selects the
        // root, "/" changes nothing, so Path() still gives pics.
        tree_.setPath(c.set);
        EXPECT_EQ(tree_.Path(), c.path) << c.set;
    }
    // The way to a selected folder is expanded.
    tree_.setPath(at("Holiday/Beach"));
    // Selecting Beach must have expanded Holiday so that the selection is visible.
    EXPECT_TRUE(tree_.SelectedNode()->Parent()->isExpanded());
}

TEST_F(ShellTree, ABadRootFallsBackAndTheDesktopRootReachesEverything) {
    // Neither missing nor missing/x exists, so the root falls back to env_.dir().
    tree_.setRootDir((env_.dir() / "missing" / "x").string());
    EXPECT_EQ(tree_.RootDir(), env_.dir().string()); // its nearest existing ancestor

    TShellTree desktop(prompts_);
    EXPECT_EQ(desktop.RootNode()->Item().kind, shell::Kind::Desktop);
    // A tree given no root starts at the desktop, which has two children: the home folder and
    // Computer.
    EXPECT_EQ(texts(desktop.RootNode()), (std::vector<std::string>{"Home", "Computer"}));
    const struct {
        std::string set;
        std::string path;
        std::string parent;
    } cases[] = {
        {"/", "/", "Computer"},
        {at("Holiday"), at("Holiday"), "pics"},
        {env_.home().string(), env_.home().string(), "Desktop"},
    };
    for (const auto& c : cases) {
        desktop.setPath(c.set);
        ASSERT_NE(desktop.SelectedNode(), nullptr);
        EXPECT_EQ(desktop.Path(), c.path) << c.set;
        // The parent check is skipped for a node that has no parent.
        if (TShellNode* parent = desktop.SelectedNode()->Parent()) {
            EXPECT_EQ(parent->text(0).toStdString(), c.parent) << c.set;
        }
    }
    // Computer has no path.
    desktop.setCurrentItem(desktop.RootNode()->Child(1));
    EXPECT_EQ(desktop.Path(), "");
}

TEST_F(ShellTree, ARefillKeepsTheNodesOfUnchangedChildren) {
    TShellNode* root = tree_.RootNode();
    ASSERT_EQ(texts(root), (std::vector<std::string>{"Holiday", "Work"}));
    TShellNode* holiday = root->Child(0);
    TShellNode* work = root->Child(1);
    holiday->setExpanded(true);
    fs::create_directory(pics() / "Misc");
    fs::remove_all(pics() / "Work");
    // Work is gone and Misc is new. Holiday must keep its node, its expansion and its children.
    tree_.RefreshNode(root);
    EXPECT_EQ(texts(root), (std::vector<std::string>{"Holiday", "Misc"}));
    EXPECT_EQ(root->Child(0), holiday);
    EXPECT_TRUE(holiday->isExpanded());
    EXPECT_EQ(texts(holiday), (std::vector<std::string>{"Beach", "Snow"}));
    (void)work; // deleted with its folder
}

TEST_F(ShellTree, ListsFilesThroughItsMasksAndSortOrder) {
    touch(pics() / "b.GIF", "12");
    touch(pics() / "c.txt", "123");
    // Files are listed as well as folders. Every case below still lists the folders first, in name
    // order, even when file order is descending.
    tree_.setOptions(TVisOptions(TF_FOLDERS) | TF_NONFOLDERS);
    const struct {
        std::string mask;
        bool use;
        TFileSortType sort;
        TFileSortOrder order;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.*", false, so_Name, so_Ascending, {"Holiday", "Work", "a.jpg", "b.GIF", "c.txt"}},
        {" *.jpg ; *.gif ;", true, so_Name, so_Ascending, {"Holiday", "Work", "a.jpg", "b.GIF"}},
        {"*.*", false, so_Name, so_Descending, {"Holiday", "Work", "c.txt", "b.GIF", "a.jpg"}},
        {"*.*", false, so_Size, so_Descending, {"Holiday", "Work", "c.txt", "b.GIF", "a.jpg"}},
        {"*.*", false, so_Type, so_Ascending, {"Holiday", "Work", "b.GIF", "a.jpg", "c.txt"}},
    };
    // Worked size case: c.txt holds 3 bytes, b.GIF 2 and a.jpg 1 ("x"), so size descending gives
    // c, b, a. The mask case shows that spaces and a trailing ";" are ignored and that *.gif
    // matches b.GIF.
    for (const auto& c : cases) {
        tree_.setFileMask(c.mask);
        tree_.setFileMaskUse(c.use);
        tree_.setFileSortType(c.sort);
        tree_.setFileSortOrder(c.order);
        tree_.RefreshNode(tree_.RootNode());
        EXPECT_EQ(texts(tree_.RootNode()), c.expected) << c.mask << " " << c.sort << c.order;
    }
    EXPECT_EQ(tree_.FileMask(), "*.*");
    // The file filter sees full paths.
    std::vector<std::string> offered;
    // Allowing all but c.txt under the last sort state (type, ascending) leaves b.GIF before
    // a.jpg.
    tree_.OnFileAdd = [&](const std::string& name, unsigned, bool& allow) {
        offered.push_back(name);
        allow = name != at("c.txt");
    };
    tree_.RefreshNode(tree_.RootNode());
    EXPECT_EQ(texts(tree_.RootNode()),
              (std::vector<std::string>{"Holiday", "Work", "b.GIF", "a.jpg"}));
    EXPECT_NE(std::find(offered.begin(), offered.end(), at("a.jpg")), offered.end());
}

TEST_F(ShellTree, RenamesInPlaceWithoutOverwriting) {
    tree_.ShowMessages = false;
    TShellNode* holiday = tree_.FindNode(at("Holiday"), true);
    TShellNode* snow = tree_.FindNode(at("Holiday/Snow"), true);
    ASSERT_TRUE(holiday && snow);
    const struct {
        std::string name;
        bool ok;
    } refused[] = {{"", false}, {".", false}, {"..", false}, {"a/b", false},
                   {"Work", false}, {"Holiday", false}};
    // Refused: empty, "." and "..", a name with a slash, an existing sibling, and the folder's own
    // name. ShowMessages is false, so no prompt is raised.
    for (const auto& c : refused)
        EXPECT_EQ(tree_.Rename(holiday, c.name), c.ok) << c.name;
    EXPECT_TRUE(fs::exists(pics() / "Holiday"));
    EXPECT_TRUE(fs::exists(pics() / "Work"));

    tree_.setCurrentItem(holiday);
    int changes = 0;
    QObject::connect(&tree_, &TShellTree::Change, [&] { ++changes; });
    // A successful rename updates the label, the node's path, its descendants' paths (Snow) and
    // the selected path.
    ASSERT_TRUE(tree_.Rename(holiday, "Trips"));
    EXPECT_EQ(holiday->text(0), "Trips");
    EXPECT_EQ(holiday->Path(), at("Trips"));
    EXPECT_EQ(snow->Path(), at("Trips/Snow"));
    EXPECT_EQ(tree_.Path(), at("Trips"));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(texts(tree_.RootNode()), (std::vector<std::string>{"Trips", "Work"}));
    // The watchers follow: a folder made in the renamed one shows up.
    ASSERT_TRUE(waitFor([&] { return holiday->Watching(); }));
    fs::create_directory(pics() / "Trips" / "Ski");
    EXPECT_TRUE(waitFor([&] { return texts(holiday).size() == 3; }));

    // A refused rename says why when messages are on.
    tree_.ShowMessages = true;
    // The warning must arrive with exactly this text; done() confirms that the scripted message
    // was consumed.
    prompts_.expectMessage(platform::MsgKind::Warning,
                           "Cannot rename \"Trips\": \"Work\" exists already.");
    EXPECT_FALSE(tree_.Rename(holiday, "Work"));
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ShellTree, EditingALabelRenamesTheFolder) {
    // The tree is shown and a node selected before in-place editing starts.
    tree_.show();
    tree_.setPath(at("Work"));
    TShellNode* work = tree_.SelectedNode();
    const auto edit = [&](const QString& text) { editLabel(tree_, work, text); };
    edit("Office");
    EXPECT_EQ(work->text(0), "Office");
    EXPECT_TRUE(fs::is_directory(pics() / "Office"));
    tree_.ShowMessages = false;
    edit("Holiday"); // taken: the label stays
    EXPECT_EQ(work->text(0), "Office");
    // Holiday still holding Snow shows that the refused edit did not overwrite it.
    EXPECT_TRUE(fs::is_directory(pics() / "Holiday" / "Snow"));
}

TEST_F(ShellTree, FoldersMadeInAnExpandedFolderAppear) {
    TShellNode* root = tree_.RootNode();
    // New only appears if the watch on the root is live before the folder is made.
    ASSERT_TRUE(waitFor([&] { return root->Watching(); }));
    fs::create_directory(pics() / "New");
    EXPECT_TRUE(waitFor([&] { return texts(root).size() == 3; }));
    EXPECT_EQ(texts(root), (std::vector<std::string>{"Holiday", "New", "Work"}));

    // Without live updates the change shows on the next expansion only.
    tree_.UpdAutoThread = false;
    // Child 2 is Work, since New now sorts between Holiday and Work.
    TShellNode* work = root->Child(2);
    work->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return work->Watching(); }));
    // A second, independent monitor on Work. When it reports, the tree's earlier watch has
    // reported as well, so the unchanged child count shows that the tree ignored the report.
    platform::TDiscMonitorThread probe;
    int probeReports = 0;
    QObject::connect(&probe, &platform::TDiscMonitorThread::Changed, [&] { ++probeReports; });
    probe.setDirectory(at("Work"));
    probe.Resume();
    ASSERT_TRUE(waitFor([&] {
        return probe.State() == platform::TDiscMonitorThread::WatchState::Watching;
    }));
    fs::create_directory(pics() / "Work" / "Later");
    ASSERT_TRUE(waitFor([&] { return probeReports > 0; })); // the tree's report ran before
    EXPECT_EQ(work->childCount(), 0);
    work->setExpanded(false);
    // Expanding again reads the disk, which finally shows Later.
    work->setExpanded(true);
    EXPECT_EQ(texts(work), std::vector<std::string>{"Later"});
}

TEST_F(ShellTree, ACollapsedEmptyFolderShowsTheArrowOnceAFolderIsMadeInIt) {
    TShellNode* work = tree_.FindNode(at("Work"), false);
    ASSERT_NE(work, nullptr);
    work->setExpanded(true);
    ASSERT_TRUE(waitFor([&] { return work->Watching(); }));
    // An expanded empty folder shows no arrow.
    EXPECT_EQ(work->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    work->setExpanded(false);

    const auto arrow = [&] {
        return work->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
    };
    // Work is collapsed but still watched, so creating a folder should turn its arrow on.
    fs::create_directory(pics() / "Work" / "Later");
    EXPECT_TRUE(waitFor(arrow));
    // Collapsing and expanding the parent keeps it.
    tree_.RootNode()->setExpanded(false);
    // Refilling Work on the root's re-expansion must not reset the arrow that the watch set.
    tree_.RootNode()->setExpanded(true);
    EXPECT_TRUE(arrow());
    work->setExpanded(true);
    EXPECT_EQ(texts(work), std::vector<std::string>{"Later"});

    // Emptied while collapsed: no arrow, and no stale child.
    work->setExpanded(false);
    fs::remove(pics() / "Work" / "Later");
    // Removing Later must clear both the arrow and the child left from the earlier expansion.
    EXPECT_TRUE(waitFor([&] { return !arrow(); }));
    EXPECT_EQ(work->childCount(), 0);
}

TEST_F(ShellTree, AParentRefreshShowsTheArrowOfAnUnwatchedEmptyFolder) {
    TShellNode* work = tree_.FindNode(at("Work"), false);
    ASSERT_NE(work, nullptr);
    tree_.ShowMessages = false;
    tree_.UpdAutoThread = false;
    struct NoWatches {
        // Disables all watches for this test. The destructor restores the limit even when an
        // assertion returns early, so later tests are unaffected.
        NoWatches() { platform::TDiscMonitorThread::LimitWatchesForTesting(0); }
        ~NoWatches() { platform::TDiscMonitorThread::LimitWatchesForTesting(-1); }
    } noWatches;
    work->setExpanded(true);
    work->setExpanded(false);
    EXPECT_FALSE(work->Watching());
    EXPECT_EQ(work->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    fs::create_directory(pics() / "Work" / "Later");
    // With no watch on Work, only a refresh of its parent discovers Later and turns the arrow on.
    tree_.RefreshNode(tree_.RootNode());
    EXPECT_EQ(work->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(ShellTree, AnUnreadableFolderShowsAsEmpty) {
    // Gone before it is read, and (where permissions bind) one we may not read.
    TShellNode* work = tree_.FindNode(at("Work"), false);
    TShellNode* holiday = tree_.FindNode(at("Holiday"), false);
    ASSERT_TRUE(work && holiday);
    fs::remove_all(pics() / "Work");
    // Removing all permissions makes Holiday unreadable, except for a root user, who is not bound
    // by them.
    fs::permissions(pics() / "Holiday", fs::perms::none);
    const bool bound = ::geteuid() != 0;
    work->setExpanded(true); // no prompt: the scripted prompts would throw
    holiday->setExpanded(true);
    // Permissions are restored straight after the expansions, so the folder can still be removed
    // when the environment is torn down.
    fs::permissions(pics() / "Holiday", fs::perms::owner_all);
    EXPECT_EQ(work->childCount(), 0);
    EXPECT_EQ(work->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    if (bound) {
        EXPECT_EQ(holiday->childCount(), 0);
    }
}

// The owner may change the name an edit ended with; the label follows only a rename that
// worked.
TEST_F(ShellTree, OnEditedMayChangeTheNameBeforeTheRename) {
    tree_.show();
    tree_.setPath(at("Work"));
    TShellNode* work = tree_.SelectedNode();
    tree_.ShowMessages = false;
    std::vector<std::string> edited;
    // The callback gets the typed text and may replace it. Lower-case office and holiday are
    // mapped to capitalised names, and anything else passes through unchanged.
    tree_.OnEdited = [&](TShellNode* node, std::string& name) {
        EXPECT_EQ(node, work);
        edited.push_back(name);
        name = name == "office" ? "Office" : name == "holiday" ? "Holiday" : name;
    };
    const auto edit = [&](const QString& text) { editLabel(tree_, work, text); };
    const struct {
        QString typed;
        std::string label;  // after the edit
        const char* folder; // that exists after it
    } cases[] = {
        {"office", "Office", "Office"},   // changed by the owner
        {"holiday", "Office", "Holiday"}, // changed to a name that is taken: refused
        {"Studio", "Studio", "Studio"},   // as typed
        {"Attic", "Attic", "Attic"},      // moves before its siblings
    };
    // The cases run in order on the same node. "holiday" maps to Holiday, which exists, so the
    // label stays Office. "Attic" sorts first among the siblings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        edit(c.typed);
        EXPECT_EQ(edited.back(), c.typed.toStdString());
        EXPECT_EQ(work->text(0).toStdString(), c.label);
        EXPECT_TRUE(fs::is_directory(pics() / c.folder));
    }
    // Shows that the rename used the owner's name and not the typed one.
    EXPECT_FALSE(fs::exists(pics() / "office"));
    EXPECT_TRUE(fs::is_directory(pics() / "Holiday" / "Snow"));
}

// Shared means shared with the network by this machine: a Samba user share or an NFS export.
TEST_F(ShellTree, TheShareEmblemMarksSharedFoldersWhileSwitchedOn) {
    const fs::path usershares = env_.home() / "usershares";
    fs::create_directories(usershares);
    {
        std::ofstream share(usershares / "work");
        // A user-share file whose path= line names Work, and an exports file whose quoted line
        // names Holiday.
        share << "#VERSION 2\npath=" << at("Work") << "\ncomment=\nguest_ok=n\n";
        std::ofstream exports(env_.home() / "exports");
        exports << "# shared\n\"" << at("Holiday") << "\" *(ro)\n";
    }
    // Shares come first, then exports.
    EXPECT_EQ(shell::sharedFolders(usershares.string(), (env_.home() / "exports").string()),
              (std::vector<std::string>{at("Work"), at("Holiday")}));

    // The emblems of the desktop's icon theme; tests run without a desktop.
    if (QIcon::fromTheme("emblem-shared").isNull()) {
        // Falls back to a system icon theme that has emblems.
        QIcon::setThemeSearchPaths({"/usr/share/icons"});
        QIcon::setThemeName("Adwaita");
    }
    ASSERT_FALSE(QIcon::fromTheme("emblem-shared").isNull()) << "no icon theme with emblems";
    const auto looks = [&](const char* rel) {
        // Renders the node's icon to a 16×16 image, so icons with and without the emblem can be
        // compared pixel by pixel.
        return tree_.FindNode(at(rel), false)->icon(0).pixmap(16, 16).toImage();
    };
    tree_.setShowSharedOverlay(false);
    tree_.Usershares = usershares.string();
    tree_.Exports = (env_.home() / "exports").string();
    const QImage plain = looks("Work");
    EXPECT_EQ(looks("Holiday"), plain);
    tree_.setShowSharedOverlay(true); // a full refresh reads the shares again
    EXPECT_NE(looks("Work"), plain);
    EXPECT_NE(looks("Holiday"), plain);
    // Snow, inside the shared Holiday, is not marked, so the emblem is not inherited.
    EXPECT_EQ(looks("Holiday/Snow"), plain);
    tree_.setShowSharedOverlay(false);
    EXPECT_EQ(looks("Work"), plain);
}

TEST_F(ShellTree, TheContextMenuIsForTheNodeAsked) {
    tree_.setPath(at("Work"));
    TShellNode* work = tree_.SelectedNode();
    std::vector<TShellNode*> asked;
    // Kept with the form only: the menu is the tree's own.
    bool systemMenuRaised = false;
    tree_.OnSystemContextMenu = [&](TShellNode*, int&) { systemMenuRaised = true; };
    // The first request is refused and later ones are allowed. The first event must therefore show
    // no menu, while the second one does.
    tree_.OnPopupMenu = [&](TShellNode* node, bool& allow) {
        asked.push_back(node);
        allow = asked.size() > 1;
    };
    QContextMenuEvent refused(QContextMenuEvent::Keyboard, QPoint(0, 0), QPoint(0, 0));
    QApplication::sendEvent(tree_.viewport(), &refused);
    // A keyboard event at (0,0) asks about the selected node, Work.
    EXPECT_EQ(asked, std::vector<TShellNode*>{work});

    std::string menuShown;
    auto* timer = new QTimer(&tree_);
    // Showing the menu blocks inside sendEvent, so a timer polls every 5 ms for the popup, records
    // its name and closes it to let sendEvent return.
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            timer->stop();
            menuShown = menu->objectName().toStdString();
            menu->close();
        }
    });
    timer->start(5);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), QPoint(0, 0));
    QApplication::sendEvent(tree_.viewport(), &key);
    EXPECT_EQ(menuShown, "ShellContextMenu");
    EXPECT_EQ(tree_.SelectedNode(), work);
    // The tree's own menu was used, so OnSystemContextMenu must not have been called.
    EXPECT_FALSE(systemMenuRaised);
}

} // namespace
