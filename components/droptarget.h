#pragma once
// Accepting files dropped on one control, from file managers, other programs and our own
// drag sources. Only local files (file: URIs of this machine) are taken.
//
//     components::TDropFileTarget target;            // copy, move and link allowed
//     target.OnDrop = [&](components::TDragType, QPoint) { add(target.Files); };
//     target.Register(FileBox);                       // a scroll area binds its viewport
//     ...
//     target.Unregister();                            // or let the target go first
//
// Files holds the dropped paths only while OnDrop runs; copy what you keep. Whatever the
// effect, the source is never told "move": a move drop is reported to it as a copy, so a
// file manager does not delete originals that the handler did not take.

#include "components/dropsource.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace components {

// The effect of a drag from the keys held: Shift and Ctrl with link allowed → link; else
// Shift without Ctrl with move allowed → move; else the first allowed of copy, move, link;
// 0 when nothing is allowed.
int DropEffectFor(Qt::KeyboardModifiers keys, TDragTypes allowed);

class TDropTarget : public QObject {
    Q_OBJECT

public:
    explicit TDropTarget(QObject* parent = nullptr);
    ~TDropTarget() override;

    TDragTypes Dragtypes = TDragTypes(dtCopy) | dtMove | dtLink;
    // Read the data when the drag enters instead of at the drop.
    bool GetDataOnEnter = false;

    // Points are screen coordinates.
    std::function<void(QPoint pt)> OnEnter;
    std::function<void(QPoint pt)> OnDragOver;
    std::function<void()> OnLeave;
    std::function<void(TDragType DragType, QPoint DropPoint)> OnDrop;
    // May replace the effect computed from the keys; an effect that is not exactly one of
    // copy, move or link makes the drop deliver no OnDrop.
    std::function<void(Qt::KeyboardModifiers keys, int& effect)> OnGetDropEffect;

    // Binds the target to control (for a scroll area, its viewport); a second control moves
    // the binding. Throws std::invalid_argument("Failed to Register ") for no control.
    void Register(QWidget* control);
    // Releases the binding; nothing when unbound.
    void Unregister();
    QWidget* Control() const { return control_; }

protected:
    // The drag's data is usable for this target.
    virtual bool HasValidFormats(const QMimeData& data) const = 0;
    // Reads the data; true when it gave something.
    virtual bool GetData(const QMimeData& data) = 0;
    virtual void ClearData() = 0;
    int GetDropEffect(Qt::KeyboardModifiers keys, Qt::DropActions sourceAllows) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> control_;
    bool controlAcceptedDrops_ = false;
    bool dataFailed_ = false;
};

class TDropFileTarget : public TDropTarget {
    Q_OBJECT

public:
    using TDropTarget::TDropTarget;

    // Full paths of the dropped files, in the dropped order.
    std::vector<std::string> Files;

protected:
    bool HasValidFormats(const QMimeData& data) const override;
    bool GetData(const QMimeData& data) override;
    void ClearData() override { Files.clear(); }
};

} // namespace components
