/*
 * TDropTarget filters the events of one registered control and handles four drag events. On enter
 * it checks the formats and may read the data; on move it recomputes the effect; on leave it
 * clears the data; on drop it reads the data unless that was done on enter, then calls OnDrop. The
 * effect comes from DropEffectFor over Dragtypes intersected with the source's actions, and
 * OnGetDropEffect may then replace it. actionForSource turns that effect into the action the
 * source is told. TDropFileTarget reads local paths from text/uri-list into Files.
 */
#include "components/droptarget.h"

#include "components/urilist.h"

#include <QAbstractScrollArea>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <stdexcept>

namespace components {

int DropEffectFor(Qt::KeyboardModifiers keys, TDragTypes allowed) {
    const bool shift = keys.testFlag(Qt::ShiftModifier);
    const bool control = keys.testFlag(Qt::ControlModifier);
    // Example: Shift alone with copy|link allowed skips both key cases because move is not
    // allowed, and the loop returns copy.
    if (shift && control && allowed.testFlag(dtLink))
        return dtLink;
    if (shift && !control && allowed.testFlag(dtMove))
        return dtMove;
    for (const TDragType type : {dtCopy, dtMove, dtLink})
        if (allowed.testFlag(type))
            return type;
    return 0;
}

namespace {

bool singleEffect(int effect) {
    return effect == dtCopy || effect == dtMove || effect == dtLink;
}

// What the source is told: a move is reported as a copy, so that the source keeps its
// originals; an effect of several bits shows its first.
Qt::DropAction actionForSource(int effect, Qt::DropActions sourceAllows) {
    TDragType type;
    if (!DragTypeOfEffect(effect, type))
        return Qt::IgnoreAction;
    const auto action = Qt::DropAction(type == dtMove ? dtCopy : type);
    return sourceAllows.testFlag(action) ? action : Qt::IgnoreAction;
}

} // namespace

TDropTarget::TDropTarget(QObject* parent) : QObject(parent) {}

TDropTarget::~TDropTarget() {
    Unregister();
}

int TDropTarget::GetDropEffect(Qt::KeyboardModifiers keys, Qt::DropActions sourceAllows) const {
    // The intersection works because the TDragType bits equal Qt's drop action values.
    int effect = DropEffectFor(keys, Dragtypes & TDragTypes::fromInt(sourceAllows.toInt()));
    if (OnGetDropEffect)
        OnGetDropEffect(keys, effect);
    return effect;
}

void TDropTarget::Register(QWidget* control) {
    if (!control)
        throw std::invalid_argument("Failed to Register ");
    // A scroll area receives its drag events on the viewport, so the filter is put there.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
        control = area->viewport();
    // Registering the same control again does nothing; otherwise controlAcceptedDrops_ would be
    // overwritten with the true set earlier.
    if (control == control_)
        return;
    Unregister();
    control_ = control;
    // The previous acceptDrops value is kept so that Unregister can restore it.
    controlAcceptedDrops_ = control->acceptDrops();
    control->setAcceptDrops(true);
    control->installEventFilter(this);
}

void TDropTarget::Unregister() {
    if (!control_)
        return;
    control_->removeEventFilter(this);
    control_->setAcceptDrops(controlAcceptedDrops_);
    control_ = nullptr;
}

bool TDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        // Data left from an earlier drag is dropped, and the failure flag is reset for this drag.
        ClearData();
        dataFailed_ = false;
        const QMimeData* data = enter->mimeData();
        if (!data || !HasValidFormats(*data)) {
            enter->ignore();
            return true;
        }
        int effect = GetDropEffect(enter->modifiers(), enter->possibleActions());
        // When the data read on enter fails, dataFailed_ forces effect 0 for every later move and
        // for the drop, but the drag stays accepted.
        if (GetDataOnEnter && !GetData(*data)) {
            dataFailed_ = true;
            effect = 0;
        }
        // Accepted even without an effect, so that moves keep coming while keys change.
        enter->setDropAction(actionForSource(effect, enter->possibleActions()));
        enter->accept();
        if (OnEnter)
            OnEnter(control_->mapToGlobal(enter->position().toPoint()));
        return true;
    }
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        const int effect =
            dataFailed_ ? 0 : GetDropEffect(move->modifiers(), move->possibleActions());
        const Qt::DropAction action = actionForSource(effect, move->possibleActions());
        // An ignored move makes the source show no drop here, yet later moves still arrive because
        // the enter was accepted.
        if (action == Qt::IgnoreAction) {
            move->ignore();
        } else {
            move->setDropAction(action);
            move->accept();
        }
        if (OnDragOver)
            OnDragOver(control_->mapToGlobal(move->position().toPoint()));
        return true;
    }
    case QEvent::DragLeave:
        ClearData();
        if (OnLeave)
            OnLeave();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        int effect = dataFailed_ ? 0 : GetDropEffect(drop->modifiers(), drop->possibleActions());
        // Without GetDataOnEnter the data is read only now; missing or empty data gives effect 0
        // and therefore no OnDrop.
        if (!GetDataOnEnter && (!drop->mimeData() || !GetData(*drop->mimeData())))
            effect = 0;
        const QPoint point = control_->mapToGlobal(drop->position().toPoint());
        bool delivered = false;
        // OnGetDropEffect may return several bits or none, and such an effect delivers nothing.
        if (OnDrop && singleEffect(effect)) {
            OnDrop(TDragType(effect), point);
            delivered = true;
        }
        // Cleared right after OnDrop, so Files holds the paths only while the handler runs.
        ClearData();
        const Qt::DropAction action =
            delivered ? actionForSource(effect, drop->possibleActions()) : Qt::IgnoreAction;
        if (action == Qt::IgnoreAction) {
            drop->ignore();
        } else {
            drop->setDropAction(action);
            drop->accept();
        }
        return true;
    }
    default:
        return false;
    }
}

bool TDropFileTarget::HasValidFormats(const QMimeData& data) const {
    // At least one local file is needed, so a uri-list of only non-local URIs is refused on enter.
    return data.hasFormat(UriListMime) && !localFilesFromUriList(data.data(UriListMime)).empty();
}

bool TDropFileTarget::GetData(const QMimeData& data) {
    Files = localFilesFromUriList(data.data(UriListMime));
    return !Files.empty();
}

} // namespace components
