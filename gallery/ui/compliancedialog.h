#pragma once
// "HTML Compliance": shows what the compliance test found in a template: its tokens, the
// local files it uses and the warnings. OK asks before accepting a template with warnings.

#include "gallery/core/templates.h"
#include "platform/prompts.h"

#include <QDialog>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace gallery {

class TdlgStyle : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 56;
    static constexpr const char* WarningsQuestion =
        "Some warning were raised while testing this HTML file for compliancy.  Are you sure "
        "you want to use it?";

    TdlgStyle(platform::Prompts& prompts, std::function<void(int context)> help,
              QWidget* parent = nullptr);

    // Runs the test and shows its findings; true when the template can be used.
    bool TestCompliancy(const std::string& file, bool isThumbnailTemplate, TTemplateFlags& flags);
    const TComplianceResult& compliance() const { return result_; }

public slots:
    void btnOKClick();
    void btnHelpClick();

private:
    platform::Prompts& prompts_;
    std::function<void(int)> help_;
    TComplianceResult result_;

    QLineEdit* edtFile_;
    // Result labels in the order CONTENT, INDEX, HEADER, FOOTER.
    std::array<QLabel*, 4> results_{};
    QLabel* lblInfo_;
    QPlainTextEdit* memFiles_;
    QPlainTextEdit* memWarnings_;
};

} // namespace gallery
