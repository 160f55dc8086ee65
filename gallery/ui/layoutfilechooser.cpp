/*
 * Asks for a layout file in one of two dialogs and turns the program's filter strings into Qt name
 * filters. Both button kinds go to the image library's open dialog, which takes a
 * "description|patterns" filter as it is. The HTML template goes to Qt's non-native file dialog,
 * which needs qtNameFilters to convert the same kind of string. Both dialogs start in the folder
 * of the field's present text, with its file name selected.
 */
#include "gallery/ui/layoutfilechooser.h"

#include "components/controls.h"
#include "gallery/ui/commondialogs.h"
#include "imaging/registry.h"
#include "imaging/ui/opendialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include <cstddef>
#include <string_view>
#include <vector>

namespace gallery {
namespace {

using components::q;

// Strips only blanks, not tabs, so "  *.gif " gives "*.gif". Text made only of blanks gives an
// empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Keeps empty parts and always returns at least one: "a||b" gives "a", "", "b", and "" gives one
// empty part. The last find returns npos, and substr clamps that part to the end of the text.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Only the template has the HTML title; both button kinds share the image title.
const char* fileTitle(LayoutFile kind) {
    return kind == LayoutFile::ImageTemplate ? kHtmlFileTitle : kImageFileTitle;
}

std::string fileFilter(LayoutFile kind) {
    switch (kind) {
    case LayoutFile::ImageTemplate:
        return kHtmlFileFilter;
    case LayoutFile::NavigationButton:
        return kNavigationButtonFilter;
    case LayoutFile::IndexButton:
        break;
    }
    // IndexButton falls through to here and gets the list of every readable image format.
    return readableImagesFilter();
}

} // namespace

QStringList qtNameFilters(const std::string& filter) {
    QStringList out;
    const std::vector<std::string> parts = split(filter, '|');
    // Walks the parts in description and pattern pairs; an odd last part with no patterns after it
    // is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = trimmed(parts[i]);
        // A description that already shows its patterns gets them in Qt's spelling instead.
        if (const auto open = description.rfind(" (");
            open != std::string::npos && !description.empty() && description.back() == ')')
            description.erase(open);
        QStringList patterns;
        for (const std::string& pattern : split(parts[i + 1], ';'))
            if (const std::string p = trimmed(pattern); !p.empty())
                patterns << q(p);
        // For kNavigationButtonFilter, "Image files|*.gif; *.jpeg; *.jpg;" becomes "Image files
        // (*.gif *.jpeg *.jpg)", because the empty pattern after the last ";" is skipped. "HTML
        // Files (*.htm;*.html)" first loses its own list and ends as "HTML Files (*.htm *.html)".
        out << q(description) + " (" + patterns.join(' ') + ")";
    }
    return out;
}

std::string readableImagesFilter() {
    return imaging::BuildFilter();
}

std::optional<std::string> QtLayoutFileChooser::chooseFile(QWidget* parent, LayoutFile kind,
                                                           const std::string& start) {
    if (kind != LayoutFile::ImageTemplate) {
        // Images are chosen in the image library's open dialog with its preview.
        imaging::TPGOpenDialog dialog(parent);
        dialog.setWindowTitle(fileTitle(kind));
        // Only the index button has this flag on; its Filter below is the readable-images list.
        dialog.UseDefaultFilter = kind == LayoutFile::IndexButton;
        dialog.Filter = fileFilter(kind);
        if (!start.empty()) {
            const QFileInfo info(q(start));
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
        fitFileDialogColumns(dialog);
        if (!dialog.Execute())
            return std::nullopt;
        return dialog.FileName;
    }
    QFileDialog dialog(parent, fileTitle(kind));
    // Qt's own dialog matches the filters' extensions without regard to letter case.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(qtNameFilters(fileFilter(kind)));
    if (!start.empty()) {
        const QFileInfo info(q(start));
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    fitFileDialogColumns(dialog);
    // An accept with no selected file counts as a cancel. Otherwise the first selected path is
    // returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

} // namespace gallery
