/*
 * Edits a TProgramOptions record held by reference through a fixed-size dialog with three groups:
 * rotations, JPEG quality and filename display. Each time the program shows the dialog, showEvent
 * calls FormShow, which copies the record into the widgets. The record is written only by
 * BitBtn1Click when OK is pressed. Cancel, Escape and closing the window leave it untouched.
 */
#include "gallery/ui/optionsdialog.h"

#include "components/controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

using components::button;

// Word-wrapped explanation under a radio button; the 20-pixel indent sets it off from the button's
// own text.
QLabel* note(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setIndent(20);
    return label;
}

} // namespace

TdlgOptions::TdlgOptions(TProgramOptions& options, HelpFunction help, QWidget* parent)
    : QDialog(parent), options_(options), help_(std::move(help)) {
    setObjectName("dlgOptions");
    setWindowTitle("Options");
    // With the size constraint set below, this keeps the window at its layout's size and removes
    // resizing.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* rotations = new QGroupBox("Support Rotations?", this);
    rotations->setObjectName("grprotations");
    rotations->setToolTip(
        "Galvora Pro has a tool called turnvale that will automatically update the content "
        "of your sites with a new rotation (version) when called from a scheduler.  If you want "
        "to create sites that can be automatically updated select the Multiple option");
    // Single version starts checked, so one of the two buttons is always checked before FormShow
    // runs.
    rgpsinglesite_ = new QRadioButton("Each Site has only a single version", rotations);
    rgpsinglesite_->setObjectName("rgpsinglesite");
    rgpsinglesite_->setChecked(true);
    rgpmultiplerotations_ =
        new QRadioButton("Each Site has multiple rotations (versions)", rotations);
    rgpmultiplerotations_->setObjectName("rgpmultiplerotations");
    auto* rotationsLayout = new QVBoxLayout(rotations);
    rotationsLayout->addWidget(rgpsinglesite_);
    rotationsLayout->addWidget(
        note("Use this option if you are just creating one-off sites that won't change frequently",
             rotations));
    rotationsLayout->addWidget(rgpmultiplerotations_);
    rotationsLayout->addWidget(note("Use this option if you want to automatically update the "
                                    "content of your sites on a regular basis using turnvale",
                                    rotations));

    auto* jpeg = new QGroupBox("Default JPEG Quality", this);
    jpeg->setObjectName("grpjpegquality");
    jpeg->setToolTip("The JPEG quality setting you specify here will be used for all images that "
                     "are converted to JPEG");
    auto* jpegText = new QLabel(
        "When image formats not supported by browsers are added to your site they will be "
        "automatically converted to JPEG.  What quality setting would you like to use for these "
        "images?",
        jpeg);
    jpegText->setWordWrap(true);
    spnDefaultJPEGCompression_ = new QSpinBox(jpeg);
    spnDefaultJPEGCompression_->setObjectName("spnDefaultJPEGCompression");
    // Quality runs from 1 to 100 percent; 70 shows only until FormShow loads the stored value.
    spnDefaultJPEGCompression_->setRange(1, 100);
    spnDefaultJPEGCompression_->setValue(70);
    auto* jpegRow = new QHBoxLayout;
    jpegRow->addWidget(new QLabel("Image JPEG Quality Setting:", jpeg));
    jpegRow->addWidget(spnDefaultJPEGCompression_);
    jpegRow->addWidget(new QLabel("%", jpeg));
    jpegRow->addStretch();
    auto* jpegLayout = new QVBoxLayout(jpeg);
    jpegLayout->addWidget(jpegText);
    jpegLayout->addLayout(jpegRow);

    auto* other = new QGroupBox("Other", this);
    other->setObjectName("grpother");
    const char* truncateHint =
        "If set then if a filename is longer than the specified value, it will be truncated for "
        "display so that the width of your thumbnail columns is not stretched";
    chkMaxFilenameLength_ = new QCheckBox("Truncate the display of filenames greater than", other);
    chkMaxFilenameLength_->setObjectName("chkMaxFilenameLength");
    // Checked by default; FormShow unchecks it only when the stored length is above 100.
    chkMaxFilenameLength_->setChecked(true);
    chkMaxFilenameLength_->setToolTip(truncateHint);
    spnMaxFilenameLength_ = new QSpinBox(other);
    spnMaxFilenameLength_->setObjectName("spnMaxFilenameLength");
    // A stored length outside 10..99 but not above 100 is clamped by the spin box, for example 5
    // shows as 10 and 100 shows as 99.
    spnMaxFilenameLength_->setRange(10, 99);
    spnMaxFilenameLength_->setValue(15);
    spnMaxFilenameLength_->setToolTip(truncateHint);
    Chksavetothumbdir_ = new QCheckBox("Save thumbnails to thumbs/ subfolder", other);
    Chksavetothumbdir_->setObjectName("Chksavetothumbdir");
    Chksavetothumbdir_->setToolTip(
        "If this option is set then the thumbnails created will not be saved to the same "
        "folder as your images, but to a subfolder named 'thumbs'");
    auto* truncateRow = new QHBoxLayout;
    truncateRow->addWidget(chkMaxFilenameLength_);
    truncateRow->addWidget(spnMaxFilenameLength_);
    truncateRow->addWidget(new QLabel("characters", other));
    truncateRow->addStretch();
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addLayout(truncateRow);
    otherLayout->addWidget(Chksavetothumbdir_);

    QPushButton* ok = button("BitBtn1", "OK", this);
    ok->setDefault(true);
    QPushButton* cancel = button("BitBtn2", "Cancel", this);
    QPushButton* helpButton = button("BitBtn3", "Help", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rotations);
    layout->addWidget(jpeg);
    layout->addWidget(other);
    layout->addLayout(buttons);
    // Together with the 440-pixel minimum on the first group, the dialog's width and height come
    // from this layout alone.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    rotations->setMinimumWidth(440);

    // clicked fires only on user clicks, so FormShow calls the same slot itself after setting the
    // box.
    connect(chkMaxFilenameLength_, &QCheckBox::clicked, this,
            &TdlgOptions::chkMaxFilenameLengthClick);
    connect(ok, &QPushButton::clicked, this, &TdlgOptions::BitBtn1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // help_ may be empty, in which case the Help button does nothing.
    connect(helpButton, &QPushButton::clicked, this, [this] {
        if (help_)
            help_(HelpContext);
    });
}

void TdlgOptions::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, for example restoring a minimised window;
    // reloading then would throw away what the user has changed.
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TdlgOptions::FormShow() {
    // A length above 100 marks "no truncation", as NoTruncation (999) does, so 999 shows with the
    // box unchecked and the spin box disabled.
    if (options_.MaxFilenameLength > 100)
        chkMaxFilenameLength_->setChecked(false);
    else
        spnMaxFilenameLength_->setValue(options_.MaxFilenameLength);
    // Brings the spin box's enabled state in line with the checkbox.
    chkMaxFilenameLengthClick();
    spnDefaultJPEGCompression_->setValue(options_.DefaultJPEGCompression);
    Chksavetothumbdir_->setChecked(options_.UseThumbsDirectory);
    QRadioButton* chosen = options_.UseRotations ? rgpmultiplerotations_ : rgpsinglesite_;
    chosen->setChecked(true);
    // The keyboard starts on the choice made, where the arrow keys change it.
    chosen->setFocus();
}

void TdlgOptions::chkMaxFilenameLengthClick() {
    spnMaxFilenameLength_->setEnabled(chkMaxFilenameLength_->isChecked());
}

void TdlgOptions::BitBtn1Click() {
    // The checkbox decides the stored value: checked with 15 stores 15, unchecked stores 999
    // whatever the spin box shows. Both values and the JPEG range fit in int16_t.
    options_.MaxFilenameLength =
        int16_t(chkMaxFilenameLength_->isChecked() ? spnMaxFilenameLength_->value() : NoTruncation);
    options_.DefaultJPEGCompression = int16_t(spnDefaultJPEGCompression_->value());
    options_.UseThumbsDirectory = Chksavetothumbdir_->isChecked();
    // Single version is stored as false, since the two buttons are exclusive.
    options_.UseRotations = rgpmultiplerotations_->isChecked();
    accept();
}

} // namespace gallery
