/*
 * Lets the user pick a site and one of its rotations, and accepts only while a rotation is
 * selected. On each show that the program requests, the combo is refilled from the store with the
 * store's selected site, and the list starts with the editor's rotation lines passed in. Choosing
 * another site reloads that site's rotations from its file. OK is enabled only while the list has
 * lines. The caller reads siteKey and rotation after exec.
 */
#include "gallery/ui/copysettingsdialog.h"

#include "gallery/core/rotationlist.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace gallery {

TdlgCopySettings::TdlgCopySettings(SiteStore& store, std::vector<std::string> rotationLines,
                                   platform::Prompts& prompts, QWidget* parent)
    : QDialog(parent), store_(store), editorLines_(std::move(rotationLines)), prompts_(prompts) {
    setObjectName("dlgCopySettings");
    setWindowTitle("Copy Settings");

    auto* text = new QLabel("To copy the layout option and thumbnail settings from an existing "
                            "site or rotation, select it and click OK",
                            this);
    text->setWordWrap(true);
    cmbsites_ = new QComboBox(this);
    cmbsites_->setObjectName("cmbsites");
    lbxrotation_ = new QListWidget(this);
    lbxrotation_->setObjectName("lbxrotation");
    lbxrotation_->setMinimumSize(320, 140);

    auto* siteLabel = new QLabel("&Site:", this);
    siteLabel->setBuddy(cmbsites_);
    auto* rotationLabel = new QLabel("&Rotation:", this);
    rotationLabel->setBuddy(lbxrotation_);
    auto* form = new QFormLayout;
    form->addRow(siteLabel, cmbsites_);
    form->addRow(rotationLabel, lbxrotation_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    btnOK_ = buttons->button(QDialogButtonBox::Ok);
    btnOK_->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // activated fires only when the user picks an entry, not when FormShow sets the index.
    connect(cmbsites_, &QComboBox::activated, this, &TdlgCopySettings::cmbsitesChange);
    connect(btnOK_, &QPushButton::clicked, this, &TdlgCopySettings::btnOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TdlgCopySettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as restoring from minimised, keep the user's current choice instead
    // of refilling.
    if (!event->spontaneous())
        FormShow();
}

void TdlgCopySettings::FormShow() {
    // Blocked while refilling so that clearing and re-adding rows emits no change signals.
    const QSignalBlocker blocker(cmbsites_);
    cmbsites_->clear();
    for (const std::string& name : store_.siteNames())
        cmbsites_->addItem(QString::fromStdString(name));
    cmbsites_->setCurrentIndex(store_.selectedIndex());
    // For the preselected site the editor's lines are shown rather than being read from disk.
    fillRotations(editorLines_);
}

void TdlgCopySettings::fillRotations(const std::vector<std::string>& lines) {
    lbxrotation_->clear();
    for (const std::string& line : lines)
        lbxrotation_->addItem(QString::fromStdString(line));
    // The first rotation is selected up front so OK works at once.
    if (!lines.empty())
        lbxrotation_->setCurrentRow(0);
    btnOK_->setEnabled(!lines.empty());
}

void TdlgCopySettings::cmbsitesChange() {
    const std::string key = siteKey();
    std::vector<std::string> lines;
    // Keys that fail usableSiteKey, including the empty key siteKey returns for no valid index,
    // leave lines empty, so the list clears and OK goes off.
    if (usableSiteKey(key)) {
        try {
            lines = loadrotationlist(store_.siteFile(key), store_.DataDirectory(),
                                     store_.options().UseRotations)
                        .Lines;
        } catch (const std::exception&) {
            // An unreadable site lists no rotations, and OK stays off.
        }
    }
    fillRotations(lines);
}

void TdlgCopySettings::btnOKClick() {
    // Also catches a current row with nothing selected.
    if (lbxrotation_->currentRow() < 0 || lbxrotation_->selectedItems().isEmpty()) {
        prompts_.information(NoRotation);
        return;
    }
    accept();
}

std::string TdlgCopySettings::siteKey() const {
    const int index = cmbsites_->currentIndex();
    // Combo rows come from siteNames and are matched to siteList by position; -1 from an empty
    // combo or a row beyond the list gives an empty key.
    if (index < 0 || size_t(index) >= store_.siteList().size())
        return {};
    return store_.siteList()[size_t(index)];
}

int TdlgCopySettings::rotation() const {
    // -1 when no row is current; TdlgEditSite adds 1 before passing the value to the editor.
    return lbxrotation_->currentRow();
}

} // namespace gallery
