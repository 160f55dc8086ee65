#pragma once
// The desktop's open, save and print dialogs, behind one interface so that windows can be
// tested without them.

#include <QString>

#include <optional>
#include <string>

class QFileDialog;
class QPrinter;
class QWidget;

namespace gallery {

class CommonDialogs {
public:
    struct OpenedFile {
        std::string path;
        bool readOnly = false; // the dialog's "Open as read-only" box was ticked
    };

    virtual ~CommonDialogs() = default;
    // filter is in Qt's form, "Text Files (*.txt);;All Files (*)". offerReadOnly adds the
    // read-only box. Nothing when the user cancels.
    virtual std::optional<OpenedFile> openFile(QWidget* parent, const QString& title,
                                               const QString& filter, const std::string& start,
                                               bool offerReadOnly = false) = 0;
    // The chosen name, or nothing when the user cancels. A name typed without an extension
    // gets the first one of the filter.
    virtual std::optional<std::string> saveFile(QWidget* parent, const QString& title,
                                                const QString& filter,
                                                const std::string& start) = 0;
    // The print dialog for printer; false when the user cancels.
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer) = 0;
};

// Sizes Qt's own file dialog so that the detail view's Size, Type and Date columns show
// whole, within a 1280 x 800 screen; the name column takes the rest.
void fitFileDialogColumns(QFileDialog& dialog);

class QtCommonDialogs : public CommonDialogs {
public:
    std::optional<OpenedFile> openFile(QWidget* parent, const QString& title,
                                       const QString& filter, const std::string& start,
                                       bool offerReadOnly) override;
    std::optional<std::string> saveFile(QWidget* parent, const QString& title,
                                        const QString& filter, const std::string& start) override;
    bool choosePrinter(QWidget* parent, QPrinter& printer) override;
};

} // namespace gallery
