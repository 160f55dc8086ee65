/*
 * Builds the fixed-size "HTML Compliance" dialog and fills it from one run of the core compliance
 * test. The constructor lays out a read-only file line, a grid that pairs each of the four tokens
 * with a result label, and two read-only text boxes for required files and warnings.
 * TestCompliancy has to run before exec: it stores its findings in result_, and btnOKClick reads
 * them later to decide whether to ask before accepting. Help passes the dialog's own context
 * number to the injected callback, and does nothing when no callback was given.
 */
#include "gallery/ui/compliancedialog.h"

#include "components/controls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

using components::button;

// Read-only text box with wrapping off, so each file path stays whole on its own line; a caller
// can turn wrapping back on afterwards.
QPlainTextEdit* memo(const char* name, QWidget* parent) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    return m;
}

// Joins the strings one per line; an empty list gives an empty text, which clears the box.
QString lines(const std::vector<std::string>& list) {
    QStringList out;
    for (const auto& line : list)
        out << QString::fromStdString(line);
    return out.join('\n');
}

} // namespace

TdlgStyle::TdlgStyle(platform::Prompts& prompts, std::function<void(int)> help, QWidget* parent)
    : QDialog(parent), prompts_(prompts), help_(std::move(help)) {
    setObjectName("dlgStyle");
    setWindowTitle("HTML Compliance");
    // The fixed-size hint together with setFixedSize below keeps the dialog from being resized.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    edtFile_ = new QLineEdit(this);
    edtFile_->setObjectName("edtFile");
    edtFile_->setReadOnly(true);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("HTML File:", this));
    fileRow->addWidget(edtFile_);

    auto* tokens = new QGroupBox("Insert Text", this);
    tokens->setObjectName("grpInsertText");
    auto* grid = new QGridLayout(tokens);
    // tokenTexts, names and results_ are parallel by index, so entry i is always the same token.
    static constexpr std::array<std::string_view, 4> tokenTexts = {kContentToken, kIndexToken,
                                                                   kHeaderToken, kFooterToken};
    static constexpr std::array<const char*, 4> names = {"lblContent", "lblIndex", "lblHeader",
                                                         "lblFooter"};
    lblInfo_ = new QLabel(tokens);
    lblInfo_->setObjectName("lblInfo");
    int row = 0;
    // row runs ahead of i once the info line is placed: the tokens land in rows 0, 2, 3 and 4, and
    // the info line in row 1 spans both columns.
    for (std::size_t i = 0; i < tokenTexts.size(); ++i) {
        auto* token = new QLabel(
            QString::fromUtf8(tokenTexts[i].data(), static_cast<int>(tokenTexts[i].size())),
            tokens);
        results_[i] = new QLabel(tokens);
        results_[i]->setObjectName(names[i]);
        grid->addWidget(token, row, 0);
        grid->addWidget(results_[i], row, 1);
        ++row;
        if (i == 0)
            grid->addWidget(lblInfo_, row++, 0, 1, 2);
    }

    auto* required = new QGroupBox("Required Files", this);
    required->setObjectName("grpRequiredFiles");
    memFiles_ = memo("memFiles", required);
    auto* requiredLayout = new QVBoxLayout(required);
    auto* requiredText = new QLabel(
        "The HTML file uses the following files.  These will be copied to your site.", required);
    requiredText->setWordWrap(true);
    requiredLayout->addWidget(requiredText);
    requiredLayout->addWidget(memFiles_);

    auto* warnings = new QGroupBox("Warnings", this);
    warnings->setObjectName("grpWarnings");
    memWarnings_ = memo("memWarnings", warnings);
    // Warnings are sentences: wrapped at the box's width rather than cut at its edge.
    memWarnings_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* warningsLayout = new QVBoxLayout(warnings);
    warningsLayout->addWidget(memWarnings_);

    QPushButton* ok = button("btnOK", "OK", this);
    ok->setDefault(true);
    QPushButton* cancel = button("btnCancel", "Cancel", this);
    QPushButton* helpButton = button("btnHelp", "Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(tokens);
    layout->addWidget(required);
    layout->addWidget(warnings);
    layout->addLayout(buttons);
    setFixedSize(520, 560);

    connect(ok, &QPushButton::clicked, this, &TdlgStyle::btnOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton, &QPushButton::clicked, this, &TdlgStyle::btnHelpClick);

    // Centres the dialog in the primary screen's free area, using the fixed 520 x 560 rect; with
    // no primary screen it stays where Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TdlgStyle::TestCompliancy(const std::string& file, bool isThumbnailTemplate,
                               TTemplateFlags& flags) {
    // Kept in result_ so that compliance() and btnOKClick see exactly the findings shown here.
    result_ = gallery::TestCompliancy(file, isThumbnailTemplate, flags);
    edtFile_->setText(QString::fromStdString(result_.File));
    lblInfo_->setText(QString::fromStdString(result_.InfoLine));
    const std::array<bool, 4> found = {result_.Found.Content, result_.Found.Index,
                                       result_.Found.Header, result_.Found.Footer};
    // When the file could not be read, the labels stay blank rather than reporting every token as
    // NOT FOUND.
    for (std::size_t i = 0; i < found.size(); ++i)
        results_[i]->setText(!result_.Read ? QString()
                             : found[i]    ? QStringLiteral("- Found")
                                           : QStringLiteral("- NOT FOUND!"));
    memFiles_->setPlainText(lines(result_.RequiredFiles));
    memWarnings_->setPlainText(lines(result_.Warnings));
    // The findings are shown whatever the outcome; only the return value depends on Passed().
    return result_.Passed();
}

void TdlgStyle::btnOKClick() {
    // With no warnings OK accepts at once; with warnings, answering No leaves the dialog open.
    if (!result_.Warnings.empty() && !prompts_.yesNo(WarningsQuestion))
        return;
    accept();
}

void TdlgStyle::btnHelpClick() {
    if (help_)
        help_(HelpContext);
}

} // namespace gallery
