#pragma once
// The header and footer editors as the site editor and the layout settings dialog open them:
// one header or footer (typed HTML, a text link or an image link), or a list file of them.
// Each dialog is created for one use and freed after it.

#include "gallery/ui/richedit.h"

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace gallery {

class THeaderFooterEditors {
public:
    // services outlive the editors; siteKey names the default list file.
    THeaderFooterEditors(HtmlEditorServices services, std::function<std::string()> siteKey)
        : services_(std::move(services)), siteKey_(std::move(siteKey)) {}
    virtual ~THeaderFooterEditors() = default;

    // One header or footer as HTML ("|" between lines); nothing when cancelled.
    std::optional<std::string> editHeaderFooter(QWidget* parent, bool isHeader,
                                                const std::string& html);
    // A list file of headers or footers, one per page; nothing when cancelled.
    std::optional<std::string> editHeaderFooterList(QWidget* parent, bool isHeader,
                                                    const std::string& file);

private:
    HtmlEditorServices services_;
    std::function<std::string()> siteKey_;
};

} // namespace gallery
