/*
 * Opens the program's header and footer dialogs modally. Each call builds a fresh dialog, gives it
 * the kind and the present text, and returns the dialog's result only when the user accepts; on
 * cancel it returns nothing.
 */
#include "gallery/ui/headerfootereditors.h"

#include "gallery/ui/headerfooterdialog.h"
#include "gallery/ui/newheaderfooterdialog.h"

namespace gallery {

std::optional<std::string> DialogHeaderFooterEditors::editHeaderFooter(QWidget* parent,
                                                                       bool isHeader,
                                                                       const std::string& html) {
    TdlgNewHeaderFooter editor(services_, parent);
    editor.setHeader(isHeader);
    editor.setHtml(html);
    if (editor.exec() != QDialog::Accepted)
        return std::nullopt;
    return editor.html();
}

std::optional<std::string>
DialogHeaderFooterEditors::editHeaderFooterList(QWidget* parent, bool isHeader,
                                                const std::string& file) {
    // The list dialog gets the site key of the store's current record as it is at the moment of
    // the call.
    TdlgHeaderFooter editor(services_, store_.current().SiteKey, parent);
    editor.setHeader(isHeader);
    editor.setFileName(file);
    if (editor.exec() != QDialog::Accepted)
        return std::nullopt;
    return editor.fileName();
}

} // namespace gallery
