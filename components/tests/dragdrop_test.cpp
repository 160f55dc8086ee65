/*
 * Tests the drag-and-drop pieces that work without a real drag: the functions that turn a drop
 * result or held keys into a drag kind, the text/uri-list writer and reader, the file drag
 * source's clipboard copy, and a file drop target fed hand-built Qt drag events. The DropTarget
 * fixture binds a target to a list widget and records each enter, leave and drop through the
 * target's callbacks. Each test plays a drag with play() and then checks what was recorded.
 */
#include "components/dropsource.h"
#include "components/droptarget.h"
#include "components/urilist.h"

#include "testing/qttest.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace components;

// Each row gives whether the drag ended in a drop, the effect bits the target returned and the
// effects the source allowed, with the expected outcome. When several bits come back, copy wins
// over move and move over link. Only allowed bits count: copy|move with only move allowed gives
// dgMoved. An effect outside the allowed set, an effect of 0, or no drop gives dgCancelled.
TEST(DragOutcome, FollowsTheReturnedEffectWithinTheAllowedOnes) {
    // Building from TDragTypes(dtCopy) makes | combine flags; the plain enum values or'ed together
    // give an int, as in the effect column.
    const TDragTypes all = TDragTypes(dtCopy) | dtMove | dtLink;
    const struct {
        bool dropped;
        int effect;
        TDragTypes allowed;
        TDragOutcome outcome;
    } cases[] = {
        {true, dtCopy, all, dgCopied},
        {true, dtMove, all, dgMoved},
        {true, dtLink, all, dgLinked},
        {true, dtCopy | dtMove, all, dgCopied},
        {true, dtMove | dtLink, all, dgMoved},
        {true, dtMove, dtCopy, dgCancelled}, // the target answered outside the allowed ones
        {true, 0, all, dgCancelled},
        {false, dtCopy, all, dgCancelled},
        {true, dtCopy | dtMove, dtMove, dgMoved},
    };
    // The failure message names the row by its three inputs.
    for (const auto& c : cases)
        EXPECT_EQ(DragOutcomeFor(c.dropped, c.effect, c.allowed), c.outcome)
            << c.dropped << " " << c.effect << " " << c.allowed.toInt();
}

// No key gives copy, Shift gives move, and Shift with Control gives link; Control alone counts as
// no key. If link is asked for but not allowed, the result is copy, not move. With one allowed
// type, that type comes back whatever the keys, and with none allowed the result is 0.
TEST(DropEffect, FollowsShiftControlAndTheAllowedTypes) {
    const TDragTypes all = TDragTypes(dtCopy) | dtMove | dtLink;
    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;
    const struct {
        Qt::KeyboardModifiers keys;
        TDragTypes allowed;
        int effect;
    } cases[] = {
        {{}, all, dtCopy},
        {ctrl, all, dtCopy}, // Control alone gives the default
        {shift, all, dtMove},
        {shift | ctrl, all, dtLink},
        {shift | ctrl, TDragTypes(dtCopy) | dtMove, dtCopy}, // no link: not move either
        {{}, dtMove, dtMove},
        {shift, dtMove, dtMove},
        {shift, dtCopy, dtCopy},
        {{}, dtLink, dtLink},
        {shift, {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropEffectFor(c.keys, c.allowed), c.effect)
            << c.keys.toInt() << " " << c.allowed.toInt();
}

TEST(UriList, EncodesEveryByteOutsideTheSafeSet) {
    const std::vector<std::string> paths = {"/tmp/a b.jpg", "/tmp/x#1%2.gif",
                                            "/home/j\xC3\xB6rg/\xE6\x97\xA5.png", "/a-b_c.d~e"};
    EXPECT_EQ(uriList(paths),
              QByteArray("file:///tmp/a%20b.jpg\r\n"
                         "file:///tmp/x%231%252.gif\r\n"
                         "file:///home/j%C3%B6rg/%E6%97%A5.png\r\n"
                         "file:///a-b_c.d~e\r\n"));
    EXPECT_EQ(localFilesFromUriList(uriList(paths)), paths);
}

// Kept, in order: file URIs whose host is empty or localhost, the scheme in any case, with or
// without the two slashes, and with any fragment dropped. Skipped: comments, blank lines, other
// schemes and hosts, relative names, bad escapes, and an escaped NUL byte. Skipping a line does
// not stop the lines after it.
TEST(UriList, TakesOnlyLocalFiles) {
    const QByteArray list = "# a comment\r\n"
                            "file:///tmp/one.jpg\r\n"
                            "http://example.com/two.jpg\r\n"
                            "file://localhost/tmp/three.jpg\n"
                            "FILE:/tmp/four.jpg\n"
                            "file://otherhost/tmp/five.jpg\r\n"
                            "file:///tmp/bad%zz.jpg\r\n"
                            "file:///tmp/nul%00.jpg\r\n"
                            "file:///tmp/six.jpg#fragment\r\n"
                            "relative.jpg\r\n"
                            "\r\n";
    EXPECT_EQ(localFilesFromUriList(list),
              (std::vector<std::string>{"/tmp/one.jpg", "/tmp/three.jpg", "/tmp/four.jpg",
                                        "/tmp/six.jpg"}));
}

// An empty source refuses the clipboard copy, and Execute returns dgFailed without a drag. With
// files set, the clipboard gets two formats. One is the uri-list with CRLF-ended lines. The other
// is the word copy followed by newline-separated URIs, with no trailing newline.
TEST(DropFileSource, CopiesItsFilesToTheClipboard) {
    TDropFileSource source;
    EXPECT_FALSE(source.CopyToClipboard());
    EXPECT_EQ(source.Execute(), dgFailed); // nothing to drag: no drag starts
    source.Files = {"/tmp/a b.jpg", "/tmp/c.jpg"};
    ASSERT_TRUE(source.CopyToClipboard());
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(UriListMime), "file:///tmp/a%20b.jpg\r\nfile:///tmp/c.jpg\r\n");
    EXPECT_EQ(data->data(CopiedFilesMime), "copy\nfile:///tmp/a%20b.jpg\nfile:///tmp/c.jpg");
}

// A list box with a drop target bound to it, and a way to play a drag over it.
class DropTarget : public ::testing::Test {
protected:
    // The callbacks are set before Register so the counters see every event. OnDrop copies
    // target_.Files at drop time because the list is empty again once the drop has been handled.
    void SetUp() override {
        box_.resize(200, 150);
        target_.OnEnter = [this](QPoint) { ++enters_; };
        target_.OnLeave = [this] { ++leaves_; };
        target_.OnDrop = [this](TDragType type, QPoint point) {
            drops_.push_back({type, target_.Files, point});
        };
        target_.Register(&box_);
    }

    // The caller owns the QMimeData that fileListMimeData returns; wrapping it frees it when the
    // test ends.
    static std::unique_ptr<QMimeData> files(const std::vector<std::string>& paths) {
        return std::unique_ptr<QMimeData>(fileListMimeData(paths));
    }

    // Enter, move and drop at one point; the drop event's accepted action.
    Qt::DropAction play(const QMimeData& data, Qt::KeyboardModifiers keys = {},
                        Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction |
                                                  Qt::LinkAction) {
        // Events go to the viewport, not the list widget, because that is the control the target
        // binds to (see BindsToOneControlAtATime).
        QWidget* view = box_.viewport();
        QDragEnterEvent enter(point_, offered, &data, Qt::MouseButtons(Qt::LeftButton), keys);
        QApplication::sendEvent(view, &enter);
        // After a refused enter, no move or drop is sent, just as in a real drag.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDragMoveEvent move(point_, offered, &data, Qt::MouseButtons(Qt::LeftButton), keys);
        QApplication::sendEvent(view, &move);
        QDropEvent drop(QPointF(point_), offered, &data, Qt::MouseButtons(Qt::LeftButton), keys);
        QApplication::sendEvent(view, &drop);
        // An ignored drop counts as IgnoreAction whatever dropAction holds, so the result is what
        // the source would be told.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    struct Drop {
        TDragType type;
        std::vector<std::string> files;
        QPoint point;
    };
    QListWidget box_;
    TDropFileTarget target_;
    // Given in viewport coordinates; the target reports drop points in global coordinates.
    QPoint point_{20, 30};
    int enters_ = 0;
    int leaves_ = 0;
    std::vector<Drop> drops_;
};

// Two files dropped with no keys. The target answers copy and calls OnDrop once with the files in
// the given order; the space and '#' survive the URI round trip. The point comes mapped to global
// coordinates, and Files is emptied after the drop.
TEST_F(DropTarget, DeliversTheDroppedFilesOnceInOrder) {
    const auto data = files({"/tmp/b.jpg", "/tmp/a b#.jpg"});
    EXPECT_EQ(play(*data), Qt::CopyAction);
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].type, dtCopy);
    EXPECT_EQ(drops_[0].files, (std::vector<std::string>{"/tmp/b.jpg", "/tmp/a b#.jpg"}));
    EXPECT_EQ(drops_[0].point, box_.viewport()->mapToGlobal(QPoint(20, 30)));
    EXPECT_EQ(enters_, 1);
    EXPECT_TRUE(target_.Files.empty());
}

// With Shift, the target's own drag type is move, but it answers copy to the source. So a source
// that offers only move gets IgnoreAction, while OnDrop still runs once more with dtMove.
TEST_F(DropTarget, AShiftDropIsAMoveHereButACopyToTheSource) {
    const auto data = files({"/tmp/a.jpg"});
    EXPECT_EQ(play(*data, Qt::ShiftModifier), Qt::CopyAction);
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].type, dtMove);
    // A source that offers only move is told nothing was taken.
    EXPECT_EQ(play(*data, Qt::ShiftModifier, Qt::MoveAction), Qt::IgnoreAction);
    ASSERT_EQ(drops_.size(), 2u);
    EXPECT_EQ(drops_[1].type, dtMove);
}

// A remote URI alone, or plain text alone, is refused at enter: OnEnter never runs and nothing is
// dropped.
TEST_F(DropTarget, RefusesDragsWithoutLocalFiles) {
    QMimeData remote;
    remote.setData(UriListMime, "http://example.com/a.jpg\r\n");
    QMimeData text;
    text.setText("/tmp/a.jpg");
    for (const QMimeData* data : {&remote, &text}) {
        EXPECT_EQ(play(*data), Qt::IgnoreAction);
    }
    EXPECT_EQ(enters_, 0);
    EXPECT_TRUE(drops_.empty());
}

// An OnGetDropEffect handler that answers two kinds at once gets the drop ignored, and OnDrop is
// not called.
TEST_F(DropTarget, AnEffectOfSeveralKindsDeliversNoDrop) {
    target_.OnGetDropEffect = [](Qt::KeyboardModifiers, int& effect) { effect = dtCopy | dtMove; };
    const auto data = files({"/tmp/a.jpg"});
    EXPECT_EQ(play(*data), Qt::IgnoreAction);
    EXPECT_TRUE(drops_.empty());
}

// With GetDataOnEnter set, Files is filled before OnEnter runs, and the drop delivers the same
// list.
TEST_F(DropTarget, ReadsOnEnterWhenAsked) {
    target_.GetDataOnEnter = true;
    std::vector<std::string> seenOnEnter;
    target_.OnEnter = [&](QPoint) { seenOnEnter = target_.Files; };
    const auto data = files({"/tmp/a.jpg"});
    EXPECT_EQ(play(*data), Qt::CopyAction);
    EXPECT_EQ(seenOnEnter, std::vector<std::string>{"/tmp/a.jpg"});
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].files, std::vector<std::string>{"/tmp/a.jpg"});
}

// Sends enter and leave by hand, without play(), to check that leaving empties the Files read on
// enter and calls OnLeave once.
TEST_F(DropTarget, LeavingClearsTheFiles) {
    target_.GetDataOnEnter = true;
    const auto data = files({"/tmp/a.jpg"});
    QDragEnterEvent enter(point_, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box_.viewport(), &enter);
    EXPECT_EQ(target_.Files.size(), 1u);
    QDragLeaveEvent leave;
    QApplication::sendEvent(box_.viewport(), &leave);
    EXPECT_TRUE(target_.Files.empty());
    EXPECT_EQ(leaves_, 1);
}

// The target binds to the list's viewport, and registering the same widget again keeps a single
// binding. Registering a plain widget binds that widget itself, turns its drops on and releases
// the old control. Unregister clears Control() and turns drops off again; a null control throws
// std::invalid_argument.
TEST_F(DropTarget, BindsToOneControlAtATime) {
    QWidget* view = box_.viewport();
    EXPECT_EQ(target_.Control(), view);
    target_.Register(&box_); // the same control again: still one binding
    EXPECT_EQ(target_.Control(), view);

    QWidget other;
    const auto data = files({"/tmp/a.jpg"});
    target_.Register(&other);
    EXPECT_EQ(target_.Control(), &other);
    EXPECT_TRUE(other.acceptDrops());
    // play() still sends to the list box's viewport, which is no longer bound.
    EXPECT_EQ(play(*data), Qt::IgnoreAction); // the list box no longer takes drops
    EXPECT_TRUE(drops_.empty());

    target_.Unregister();
    EXPECT_EQ(target_.Control(), nullptr);
    EXPECT_FALSE(other.acceptDrops());
    EXPECT_THROW(target_.Register(nullptr), std::invalid_argument);
}

// Deleting the bound widget makes Control() null, and calling Unregister afterwards must still
// work.
TEST_F(DropTarget, ForgetsAControlThatGoes) {
    auto other = std::make_unique<QWidget>();
    target_.Register(other.get());
    other.reset();
    EXPECT_EQ(target_.Control(), nullptr);
    target_.Unregister();
}

} // namespace
