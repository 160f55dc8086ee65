#pragma once
// Dragging a list of files out of a window, to file managers, other programs and our own
// drop targets, and copying the list to the clipboard.
//
//     components::TDropFileSource source(widget);   // Dragtypes = dtCopy
//     source.Files = {"/home/me/a.jpg", "/home/me/b.jpg"};
//     components::TDragOutcome outcome = source.Execute();   // runs until the drop
//
// Execute() is called while a mouse button is held (from a mouse-move handler).

#include <QFlags>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace components {

// Transfer kinds; the values are the desktop's drop-effect bits (copy 1, move 2, link 4).
enum TDragType { dtCopy = 1, dtMove = 2, dtLink = 4 };
Q_DECLARE_FLAGS(TDragTypes, TDragType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDragTypes)

enum TDragOutcome { dgCopied, dgMoved, dgLinked, dgCancelled, dgOutOfMemory, dgFailed };

// The outcome of a drag: a drop whose returned effect shares a bit with the allowed effects
// is a copy when it has the copy bit, else a move, else a link; anything else is cancelled.
TDragOutcome DragOutcomeFor(bool dropped, int returnedEffect, TDragTypes allowed);

// The drag type an effect stands for when the button is released (copy bit first, then
// move, then link); false for no effect.
bool DragTypeOfEffect(int effect, TDragType& type);

class TDropSource : public QObject {
    Q_OBJECT

public:
    // owner is the drag's source object (the widget the drag starts from).
    explicit TDropSource(QObject* owner = nullptr);

    TDragTypes Dragtypes = dtCopy;

    // Called after a drop with the drag type of the last feedback, when that type is in
    // Dragtypes. The drop has already happened by then: ContinueDrop is information only.
    std::function<void(TDragType DragType, bool& ContinueDrop)> OnDrop;
    // Called whenever the target under the cursor changes the effect it would take
    // (0 over a window that refuses the drop).
    std::function<void(int Effect)> OnFeedback;

    // Runs the drag until it is dropped or cancelled. Starts no drag when there is nothing
    // to offer (dgFailed).
    TDragOutcome Execute();
    // Puts the offered data on the clipboard; false when there is nothing to offer.
    virtual bool CopyToClipboard() { return false; }

    // The effect last reported by a target; kept after the drag.
    int CurrentEffect() const { return currentEffect_; }

protected:
    // The data to drag (the caller of Execute owns it), or nullptr when there is none.
    virtual QMimeData* GetData() = 0;

private:
    void feedback(int effect);
    int currentEffect_ = 0;
};

// Offers the files of Files (full paths) as text/uri-list and in the file managers'
// copied-files form.
class TDropFileSource : public TDropSource {
    Q_OBJECT

public:
    using TDropSource::TDropSource;

    std::vector<std::string> Files;

    bool CopyToClipboard() override;

protected:
    QMimeData* GetData() override;
};

} // namespace components
