#include "gallery/ui/headerfootereditors.h"

#include "gallery/ui/headerfooterdialog.h"
#include "gallery/ui/newheaderfooterdialog.h"

namespace gallery {

std::optional<std::string> THeaderFooterEditors::editHeaderFooter(QWidget* parent, bool isHeader,
                                                                  const std::string& html) {
    TdlgNewHeaderFooter dialog(services_, parent);
    dialog.setHeader(isHeader);
    dialog.setHtml(html);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.html();
}

std::optional<std::string> THeaderFooterEditors::editHeaderFooterList(QWidget* parent,
                                                                      bool isHeader,
                                                                      const std::string& file) {
    TdlgHeaderFooter dialog(services_, siteKey_(), parent);
    dialog.setHeader(isHeader);
    dialog.setFileName(file);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.fileName();
}

} // namespace gallery
