#pragma once
// The header and footer editors as the Settings dialog and the site editor open them: one
// header or footer as HTML, or a list file of them. In the program they are
// DialogHeaderFooterEditors; tests answer without a window.

#include "gallery/core/sitestore.h"
#include "gallery/ui/richedit.h"

#include <optional>
#include <string>
#include <utility>

class QWidget;

namespace gallery {

// The header and footer editors of the image pages.
class HeaderFooterEditors {
public:
    virtual ~HeaderFooterEditors() = default;
    // One header or footer as HTML ("|" between lines); nothing when cancelled.
    virtual std::optional<std::string> editHeaderFooter(QWidget* parent, bool isHeader,
                                                        const std::string& html) = 0;
    // A list file of headers or footers, one per page; nothing when cancelled.
    virtual std::optional<std::string> editHeaderFooterList(QWidget* parent, bool isHeader,
                                                            const std::string& file) = 0;
};

// The editors as the program's dialogs: the single header or footer editor for HTML, the
// list editor for a list file of the store's current site.
class DialogHeaderFooterEditors : public HeaderFooterEditors {
public:
    DialogHeaderFooterEditors(HtmlEditorServices services, const SiteStore& store)
        : services_(std::move(services)), store_(store) {}
    std::optional<std::string> editHeaderFooter(QWidget* parent, bool isHeader,
                                                const std::string& html) override;
    std::optional<std::string> editHeaderFooterList(QWidget* parent, bool isHeader,
                                                    const std::string& file) override;

private:
    HtmlEditorServices services_;
    const SiteStore& store_;
};

} // namespace gallery
