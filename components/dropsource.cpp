/*
 * Execute asks the subclass for its data through GetData, hands that data to a QDrag and runs the
 * drag modally. While the drag runs, the target's changing action passes through feedback into
 * currentEffect_ and OnFeedback. After the drop, OnDrop gets the type of the last reported effect,
 * and the returned action is mapped to an outcome by DragOutcomeFor. TDropFileSource supplies its
 * Files both for the drag and for the clipboard.
 */
#include "components/dropsource.h"

#include "components/urilist.h"

#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>

namespace components {

TDragOutcome DragOutcomeFor(bool dropped, int returnedEffect, TDragTypes allowed) {
    // Bits the source did not allow are dropped first. Example: allowed copy|move (3) and returned
    // 6 (move|link) give effect 2, so the outcome is dgMoved.
    const int effect = returnedEffect & allowed.toInt();
    if (!dropped || effect == 0)
        return dgCancelled;
    if (effect & dtCopy)
        return dgCopied;
    if (effect & dtMove)
        return dgMoved;
    return dgLinked;
}

bool DragTypeOfEffect(int effect, TDragType& type) {
    for (const TDragType candidate : {dtCopy, dtMove, dtLink}) {
        if (effect & candidate) {
            type = candidate;
            return true;
        }
    }
    return false;
}

TDropSource::TDropSource(QObject* owner) : QObject(owner) {}

void TDropSource::feedback(int effect) {
    currentEffect_ = effect;
    if (OnFeedback)
        OnFeedback(effect);
}

TDragOutcome TDropSource::Execute() {
    QMimeData* data = GetData();
    if (!data)
        return dgFailed;
    // QDrag takes the data; it lives until the drag object goes.
    QDrag* drag = new QDrag(parent() ? parent() : this);
    drag->setMimeData(data);
    connect(drag, &QDrag::actionChanged, this,
            [this](Qt::DropAction action) { feedback(static_cast<int>(action)); });
    // The TDragType bits (1, 2, 4) equal Qt's copy, move and link action values, so the flags
    // convert directly.
    const auto actions = Qt::DropActions(Dragtypes.toInt());
    const Qt::DropAction preferred =
        Dragtypes.testFlag(dtCopy) ? Qt::CopyAction
        : Dragtypes.testFlag(dtMove) ? Qt::MoveAction
                                     : Qt::LinkAction;
    const Qt::DropAction result = drag->exec(actions, preferred);
    drag->deleteLater();

    const bool dropped = result != Qt::IgnoreAction;
    TDragType type;
    // OnDrop is driven by the effect of the last feedback, not by the action exec returned, and
    // runs only when that type is allowed.
    if (dropped && OnDrop && DragTypeOfEffect(currentEffect_, type) && Dragtypes.testFlag(type)) {
        bool continueDrop = true;
        OnDrop(type, continueDrop);
    }
    return DragOutcomeFor(dropped, static_cast<int>(result), Dragtypes);
}

QMimeData* TDropFileSource::GetData() {
    if (Files.empty())
        return nullptr;
    // The second argument is true only when the drag offers move without copy.
    return fileListMimeData(Files, !Dragtypes.testFlag(dtCopy) && Dragtypes.testFlag(dtMove));
}

bool TDropFileSource::CopyToClipboard() {
    if (Files.empty())
        return false;
    QGuiApplication::clipboard()->setMimeData(fileListMimeData(Files));
    return true;
}

} // namespace components
