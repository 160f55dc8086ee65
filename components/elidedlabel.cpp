#include "components/elidedlabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace components {

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
    // The text never widens the window; it is cut to what the layout gives.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void TElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    elide();
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    elide();
}

void TElidedLabel::elide() {
    // Until it is laid out the label has no width to cut to.
    if (!isVisible()) {
        setText(fullText_);
        return;
    }
    setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width()));
}

} // namespace components
