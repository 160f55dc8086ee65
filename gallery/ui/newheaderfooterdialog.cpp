/*
 * Implements the modal dialog that builds one header or footer. The user types raw HTML, or fills
 * in an image link or a text link that is turned into HTML on OK. rdbClick enables only the group
 * of fields that belongs to the chosen radio button. Whatever the choice, the result ends up in
 * the raw HTML field, which setHtml decodes into and html() encodes from. A hidden check box holds
 * the header or footer kind, and a snapshot of the fields taken when the dialog is shown lets
 * Cancel ask before it discards changes.
 */
#include "gallery/ui/newheaderfooterdialog.h"

#include "components/controls.h"
#include "gallery/core/headerfooter.h"
#include "gallery/core/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

using components::button;

// With a null hint the field gets no tooltip.
QLineEdit* edit(const char* name, const char* hint, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    if (hint)
        e->setToolTip(hint);
    return e;
}

QString explanation(bool isHeader) {
    return isHeader
               ? "The Header is a small piece of HTML that is placed at the top of each created "
                 "page.  It may be text, a banner or a link to another site.  The Header will "
                 "replace the text, ***HEADER***, in your HTML page."
               : "The Footer is a small piece of HTML that is placed at the bottom of each "
                 "created page.  It may be text, a banner or a link to another site.  The Footer "
                 "will replace the text, ***FOOTER***, in your HTML page.";
}

// The hourglass for as long as it lives.
struct BusyCursor {
    // Set and restore come in a pair, so the cursor is restored even when an exception leaves the
    // scope.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// The kind starts as Header. Callers change it with setHeader after construction, and that
// retitles the dialog.
TdlgNewHeaderFooter::TdlgNewHeaderFooter(HtmlEditorServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    setObjectName("dlgNewHeaderFooter");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    chkisheader_ = new QCheckBox("Header", this);
    chkisheader_->setObjectName("chkisheader");
    chkisheader_->setChecked(true);
    // Never shown: it only holds the kind, which isHeader reads.
    chkisheader_->hide();

    lblexplanation_ = new QLabel(this);
    lblexplanation_->setObjectName("lblexplanation");
    lblexplanation_->setWordWrap(true);

    rdbRawHTML_ = new QRadioButton("Pure HTML:", this);
    rdbRawHTML_->setObjectName("rdbRawHTML");
    rdbRawHTML_->setToolTip("Specify the raw HTML to use for your header/footer");
    edtRawHTML_ = edit("edtRawHTML", "The HTML that will be inserted in your header/footer", this);
    // Long HTML from the editor must not be cut at the line edit's usual limit.
    edtRawHTML_->setMaxLength(static_cast<int>(kMaxListFileSize));
    btnEditHTML_ = button("btnEditHTML", "Edit..", this);
    btnEditHTML_->setToolTip("Edit the HTML");

    rdbimagelink_ = new QRadioButton("Image/Banner Link:", this);
    rdbimagelink_->setObjectName("rdbimagelink");
    rdbimagelink_->setToolTip("Specify an image link to use for your header/footer");
    edtimageurl_ = edit("edtimageurl",
                        "Enter the location of the image to display, it should either be a URL "
                        "(starting with http://) or a link relative to the location of your image "
                        "pages",
                        this);
    edtimagelink_ = edit("edtimagelink", nullptr, this);
    edtimagelink_->setText("http://");
    edtalttext_ = edit("edtalttext",
                       "Specify the ALT text of the image.  This text will be displayed when the "
                       "user hovers the mouse over the image",
                       this);
    spnborderwidth_ = new QSpinBox(this);
    spnborderwidth_->setObjectName("spnborderwidth");
    spnborderwidth_->setToolTip("Specify the width of the border that should be added to the image");
    spnborderwidth_->setRange(0, 999);
    spnborderwidth_->setValue(0);

    rdbtextlink_ = new QRadioButton("Text Link:", this);
    rdbtextlink_->setObjectName("rdbtextlink");
    rdbtextlink_->setToolTip("Specify a text link to use for your header/footer");
    edttext_ = edit("edttext", nullptr, this);
    edttextlink_ = edit("edttextlink", nullptr, this);
    edttextlink_->setText("http://");

    const auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    const auto optional = [this] { return new QLabel("(Optional)", this); };

    auto* grid = new QGridLayout;
    // Column 0 is a narrow indent under the radio buttons. Column 2, which holds the fields, takes
    // the spare width.
    grid->setColumnMinimumWidth(0, 20);
    grid->setColumnStretch(2, 1);
    int row = 0;
    grid->addWidget(rdbRawHTML_, row++, 0, 1, 4);
    grid->addWidget(edtRawHTML_, row, 1, 1, 2);
    grid->addWidget(btnEditHTML_, row++, 3);

    grid->addWidget(rdbimagelink_, row++, 0, 1, 4);
    QLabel* imageUrlLabel = label("Image Location (URL):", edtimageurl_);
    QLabel* imageLinkLabel = label("Link (URL):", edtimagelink_);
    QLabel* imageLinkOptional = optional();
    QLabel* altLabel = label("Alternative Text:", edtalttext_);
    QLabel* altOptional = optional();
    QLabel* borderLabel = label("Image Border Width:", spnborderwidth_);
    grid->addWidget(imageUrlLabel, row, 1);
    grid->addWidget(edtimageurl_, row++, 2, 1, 2);
    grid->addWidget(imageLinkLabel, row, 1);
    grid->addWidget(edtimagelink_, row, 2);
    grid->addWidget(imageLinkOptional, row++, 3);
    grid->addWidget(altLabel, row, 1);
    grid->addWidget(edtalttext_, row, 2);
    grid->addWidget(altOptional, row++, 3);
    grid->addWidget(borderLabel, row, 1);
    grid->addWidget(spnborderwidth_, row++, 2, Qt::AlignLeft);
    // rdbClick enables each of these lists as a whole, so a widget added to a group must also be
    // added to its list.
    imageWidgets_ = {imageUrlLabel, edtimageurl_,      imageLinkLabel, edtimagelink_,
                     imageLinkOptional, altLabel,      edtalttext_,    altOptional,
                     borderLabel,   spnborderwidth_};

    grid->addWidget(rdbtextlink_, row++, 0, 1, 4);
    QLabel* textLabel = label("Text:", edttext_);
    QLabel* textLinkLabel = label("Link (URL):", edttextlink_);
    QLabel* textLinkOptional = optional();
    grid->addWidget(textLabel, row, 1);
    grid->addWidget(edttext_, row++, 2, 1, 2);
    grid->addWidget(textLinkLabel, row, 1);
    grid->addWidget(edttextlink_, row, 2);
    grid->addWidget(textLinkOptional, row++, 3);
    textWidgets_ = {textLabel, edttext_, textLinkLabel, edttextlink_, textLinkOptional};

    QPushButton* ok = button("BitBtn1", "OK", this);
    ok->setDefault(true);
    QPushButton* cancel = button("BitBtn2", "Cancel", this);
    QPushButton* help = button("BitBtn3", "Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblexplanation_);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(560);

    // toggled fires for both the button turned off and the one turned on, so rdbClick runs twice
    // per change and reads the final state each time.
    for (QRadioButton* choice : {rdbRawHTML_, rdbimagelink_, rdbtextlink_})
        connect(choice, &QRadioButton::toggled, this, &TdlgNewHeaderFooter::rdbClick);
    connect(btnEditHTML_, &QPushButton::clicked, this, &TdlgNewHeaderFooter::Button3Click);
    connect(ok, &QPushButton::clicked, this, &TdlgNewHeaderFooter::BitBtn1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, &TdlgNewHeaderFooter::HelpClick);

    rdbRawHTML_->setChecked(true);
    // Called directly as well, so the initial enabling does not depend on a toggle having fired.
    rdbClick();
    FormShow();
}

void TdlgNewHeaderFooter::setHeader(bool isHeader) {
    chkisheader_->setChecked(isHeader);
    FormShow();
}

bool TdlgNewHeaderFooter::isHeader() const {
    return chkisheader_->isChecked();
}

// Raw HTML is selected too, because the stored text is put into that field.
void TdlgNewHeaderFooter::setHtml(const std::string& html) {
    rdbRawHTML_->setChecked(true);
    // The field keeps the line breaks between lines, shown as blanks, so that a "|" in it is
    // the user's own.
    edtRawHTML_->setText(QString::fromStdString(decodeHeaderFooter(html)));
}

// Encodes whatever the raw field holds. After OK that is also the generated link HTML, because
// BitBtn1Click writes it back into the field.
std::string TdlgNewHeaderFooter::html() const {
    return encodeHeaderFooter(typedHtml());
}

std::string TdlgNewHeaderFooter::typedHtml() const {
    return edtRawHTML_->text().toStdString();
}

void TdlgNewHeaderFooter::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window. Only a show started by the program retitles the dialog, takes the snapshot that
    // reject compares with, and puts the focus in the chosen group's first field.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    shownFields_ = fields();
    if (rdbRawHTML_->isChecked())
        edtRawHTML_->setFocus();
    else
        (rdbimagelink_->isChecked() ? edtimageurl_ : edttext_)->setFocus();
}

void TdlgNewHeaderFooter::setVisible(bool visible) {
    QDialog::setVisible(visible);
    // Showing a dialog gives its focus widget the focus as the Tab key would, which selects
    // a line edit's text.
    if (auto* field = qobject_cast<QLineEdit*>(focusWidget()); visible && field)
        field->deselect();
}

// The six texts and then the border width as text, always in the same order, so two snapshots
// compare item by item.
QStringList TdlgNewHeaderFooter::fields() const {
    QStringList texts;
    for (const QLineEdit* e :
         {edtRawHTML_, edtimageurl_, edtimagelink_, edtalttext_, edttext_, edttextlink_})
        texts << e->text();
    texts << QString::number(spnborderwidth_->value());
    return texts;
}

void TdlgNewHeaderFooter::reject() {
    // Unchanged fields close at once. Changed ones close only when the user answers Yes, and No is
    // the default.
    if (fields() != shownFields_ &&
        !services_.prompts.yesNo(TfrmRichEdit::DiscardQuestion, platform::Answer::No))
        return;
    QDialog::reject();
}

void TdlgNewHeaderFooter::FormShow() {
    setWindowTitle(isHeader() ? "Edit Header" : "Edit Footer");
    lblexplanation_->setText(explanation(isHeader()));
}

void TdlgNewHeaderFooter::rdbClick() {
    // Each group follows its own radio button; the Edit button belongs to the raw HTML group.
    const bool raw = rdbRawHTML_->isChecked();
    edtRawHTML_->setEnabled(raw);
    btnEditHTML_->setEnabled(raw);
    for (QWidget* w : imageWidgets_)
        w->setEnabled(rdbimagelink_->isChecked());
    for (QWidget* w : textWidgets_)
        w->setEnabled(rdbtextlink_->isChecked());
}

// The rich editor works on lines: the field is split into list lines going in, and the edited
// lines are joined with newlines coming out. The busy cursor covers only the loading. On cancel,
// or on any std::exception, which ends in a warning, the field keeps its text.
void TdlgNewHeaderFooter::Button3Click() {
    try {
        TfrmRichEdit editor(services_, this);
        {
            BusyCursor busy;
            editor.setLines(splitListLines(typedHtml()));
        }
        if (editor.exec() != QDialog::Accepted)
            return;
        QStringList lines;
        for (const std::string& line : editor.lines())
            lines << QString::fromStdString(line);
        edtRawHTML_->setText(lines.join('\n'));
    } catch (const std::exception&) {
        services_.prompts.warning(EditError);
    }
}

void TdlgNewHeaderFooter::BitBtn1Click() {
    const auto text = [](const QLineEdit* e) { return e->text().toStdString(); };
    // A field of blanks holds nothing to insert.
    if (rdbRawHTML_->isChecked() && trimPath(typedHtml()).empty()) {
        services_.prompts.information(NoHtml);
        return;
    }
    if (rdbimagelink_->isChecked() && trimPath(text(edtimageurl_)).empty()) {
        services_.prompts.information(NoImage);
        return;
    }
    if (rdbtextlink_->isChecked() && trimPath(text(edttext_)).empty()) {
        services_.prompts.information(NoText);
        return;
    }
    std::string built = typedHtml();
    if (rdbtextlink_->isChecked())
        built = textLinkHtml(text(edttext_), text(edttextlink_));
    else if (rdbimagelink_->isChecked())
        built = imageLinkHtml({text(edtimageurl_), text(edtimagelink_), text(edtalttext_),
                               spnborderwidth_->value()});
    // Written back even for raw HTML, so the field always holds what html() will return.
    edtRawHTML_->setText(QString::fromStdString(built));
    accept();
}

void TdlgNewHeaderFooter::HelpClick() {
    // Without a help callback the button does nothing.
    if (services_.help)
        services_.help(HelpContext);
}

} // namespace gallery
