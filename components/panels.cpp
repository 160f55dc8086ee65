/*
 * Helpers for the main windows built on Qt widgets: filling a list without signals, laying out
 * caption and value rows in a grid of elided labels, measuring a typical folder's width and
 * centring a window. The labels that addStatusRows returns are the handles that setStatusTexts
 * fills later, matched by index.
 */
#include "components/panels.h"

#include "components/elidedlabel.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSignalBlocker>

#include <cstddef>

namespace components {

void showListEntries(QListWidget& list, const std::vector<std::string>& texts,
                     const std::vector<std::string>& data, int current) {
    // The blocker lasts until the function returns, so neither clear() nor setCurrentRow() emits
    // selection or current-row signals to connected slots.
    const QSignalBlocker blocker(&list);
    list.clear();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(texts[i]), &list);
        // Items past the end of data get no Qt::UserRole value, and extra data entries are
        // ignored.
        if (i < data.size())
            item->setData(Qt::UserRole, QString::fromStdString(data[i]));
    }
    if (current >= 0)
        list.setCurrentRow(current);
}

int typicalFolderWidth(const QWidget& widget, int margin) {
    return widget.fontMetrics().horizontalAdvance(kTypicalFolder) + margin;
}

std::vector<TElidedLabel*> addStatusRows(QGridLayout& layout, const std::vector<TStatusRow>& rows,
                                         int minimumWidth) {
    QWidget* parent = layout.parentWidget();
    std::vector<TElidedLabel*> values;
    for (const TStatusRow& row : rows) {
        auto* title = new QLabel(row.caption, parent);
        auto* value = new TElidedLabel(parent);
        value->setObjectName(row.name);
        value->setMinimumWidth(minimumWidth);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (row.bold) {
            QFont font = title->font();
            font.setBold(true);
            title->setFont(font);
            value->setFont(font);
        }
        // Each row goes at the index its value will have in the result, so the first entry lands
        // on grid row 0.
        const int at = static_cast<int>(values.size());
        layout.addWidget(title, at, 0);
        layout.addWidget(value, at, 1);
        values.push_back(value);
    }
    layout.setColumnStretch(1, 1);
    return values;
}

void setStatusTexts(const std::vector<TElidedLabel*>& labels,
                    const std::vector<std::string>& texts) {
    // Only the shorter length is used: with 3 labels and 2 texts, the third label keeps its old
    // text.
    for (std::size_t i = 0; i < labels.size() && i < texts.size(); ++i)
        labels[i]->setFullText(QString::fromStdString(texts[i]));
}

void centreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

} // namespace components
