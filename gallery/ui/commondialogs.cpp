/*
 * Wraps Qt's file and print dialogs behind the CommonDialogs calls, returning nothing when the
 * user cancels. Both file dialogs pass through fitFileDialogColumns, which widens Qt's own dialog
 * and sizes its detail columns. openFile can add a read-only check box, which forces Qt's own
 * dialog. saveFile takes its default extension from the filter.
 */
#include "gallery/ui/commondialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTreeView>

#include <algorithm>

namespace gallery {

void fitFileDialogColumns(QFileDialog& dialog) {
    // Looked up by the object name of the detail view inside Qt's own dialog.
    auto* details = dialog.findChild<QTreeView*>("treeView");
    if (!details)
        return; // the desktop's own dialog lays itself out
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    // The name column takes the spare width and the other columns fit their contents; the dialog
    // grows to at least 860x520 but is never made smaller.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    dialog.resize(std::max(dialog.width(), 860), std::max(dialog.height(), 520));
}

std::optional<CommonDialogs::OpenedFile>
QtCommonDialogs::openFile(QWidget* parent, const QString& title, const QString& filter,
                          const std::string& start, bool offerReadOnly) {
    QFileDialog dialog(parent, title, QString::fromStdString(start), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QCheckBox* readOnly = nullptr;
    if (offerReadOnly) {
        // Only Qt's own dialog takes an extra control.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Owned by the dialog, so it is destroyed along with it.
        readOnly = new QCheckBox(QFileDialog::tr("Open as &read-only"), &dialog);
        readOnly->setObjectName("chkReadOnly");
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(readOnly, grid->rowCount(), 0, 1, -1);
    }
    fitFileDialogColumns(dialog);
    // Cancel or an empty selection gives no result; otherwise only the first selected file is
    // used.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return OpenedFile{dialog.selectedFiles().front().toStdString(),
                      readOnly && readOnly->isChecked()};
}

std::optional<std::string> QtCommonDialogs::saveFile(QWidget* parent, const QString& title,
                                                     const QString& filter,
                                                     const std::string& start) {
    QFileDialog dialog(parent, title, QString::fromStdString(start), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets the filter's.
    const auto suffix = QRegularExpression(R"(\*\.(\w+))").match(filter);
    if (suffix.hasMatch())
        dialog.setDefaultSuffix(suffix.captured(1).toLower());
    fitFileDialogColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

bool QtCommonDialogs::choosePrinter(QWidget* parent, QPrinter& printer) {
    // The dialog writes the user's choices into printer; the result only says whether the user
    // accepted.
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace gallery
