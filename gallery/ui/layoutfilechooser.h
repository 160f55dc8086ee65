#pragma once
// Asking for the files of a rotation's layout: the image page template and the navigation and
// index button images, each with its title and filter. In the program the chooser is
// QtLayoutFileChooser; tests answer without a window.

#include <QStringList>

#include <optional>
#include <string>

class QWidget;

namespace gallery {

// The files the dialog asks for, each with its own title and filter.
enum class LayoutFile {
    ImageTemplate,    // "Please select an HTML File", HTML files
    NavigationButton, // "Please select an image to use", GIF and JPEG files
    IndexButton,      // "Please select an image to use", every readable image format
};

// Asks the user for an existing file; tests answer without a window.
class LayoutFileChooser {
public:
    virtual ~LayoutFileChooser() = default;
    // The chosen file, or nothing when the user cancels. start is the field's present text.
    virtual std::optional<std::string> chooseFile(QWidget* parent, LayoutFile kind,
                                                  const std::string& start) = 0;
};

// The image library's open dialog with preview for images, Qt's own file dialog for HTML
// files (both match extensions without regard to letter case).
class QtLayoutFileChooser : public LayoutFileChooser {
public:
    std::optional<std::string> chooseFile(QWidget* parent, LayoutFile kind,
                                          const std::string& start) override;
};

inline constexpr const char* kHtmlFileTitle = "Please select an HTML File";
inline constexpr const char* kHtmlFileFilter = "HTML Files (*.htm;*.html)|*.htm;*.html";
inline constexpr const char* kImageFileTitle = "Please select an image to use";
inline constexpr const char* kNavigationButtonFilter =
    "Image files|*.gif; *.jpeg; *.jpg;|GIF Files|*.gif|JPEG Files|*.jpeg; *.jpg;";
// "Image files" with every readable format, then one entry per format and "All files".
std::string readableImagesFilter();
// A filter of "description|patterns|..." pairs as Qt name filters: "description (*.a *.b)".
QStringList qtNameFilters(const std::string& filter);

} // namespace gallery
