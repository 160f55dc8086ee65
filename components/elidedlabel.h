#pragma once
// A label for names and paths that may be longer than its room: it shows them cut in the
// middle with "…" and the whole text in its tooltip.

#include <QLabel>
#include <QString>

namespace components {

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void elide();
    QString fullText_;
};

} // namespace components
