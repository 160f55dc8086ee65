/*
 * Builds the colour combo box over a TColourChoice: row 0 is the default, then one swatch row per
 * table colour, then "Other..". A user pick goes to the choice, and for "Other.." the
 * ColourChooser is asked first. refresh() then copies the choice back into the current row and the
 * code field. paintEvent draws a custom colour's swatch in the box itself. QtColourChooser
 * converts between TColor and QColor around Qt's colour dialog.
 */
#include "gallery/ui/colourlist.h"

#include "gallery/core/layoutrules.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QStylePainter>

#include <array>

namespace gallery {
namespace {

constexpr const char* kDefaultText = "Default Page Colour";
constexpr const char* kOtherText = "Other..";
constexpr QSize kSwatchSize(48, 14);

// Names of the table colours, for tool tips and screen readers.
constexpr std::array<const char*, 13> kColourNames = {
    "Black", "White",  "Gray", "Silver", "Yellow", "Teal",   "Green",
    "Red",   "Purple", "Navy", "Maroon", "Blue",   "Fuchsia"};

// The colour dialog's custom slots, in its own blue-green-red notation.
constexpr std::array<TColor, 15> kCustomSlots = {0x808080, 0xC0C0C0, 0xFFFFFF, 0x800000, 0xFF0000,
                                                 0x800080, 0xFF00FF, 0x000080, 0x0000FF, 0x008080,
                                                 0x00FFFF, 0x008000, 0x00FF00, 0x808000, 0xFFFF00};

// TColor keeps red in the low byte: 0x123456 gives red 0x56, green 0x34, blue 0x12.
QColor qcolour(TColor c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The reverse of qcolour, so a colour survives the round trip.
TColor tcolor(const QColor& c) {
    return static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 |
           static_cast<TColor>(c.blue()) << 16;
}

// A rectangle filled with the colour and outlined in black.
QIcon swatch(TColor colour) {
    QPixmap pixmap(kSwatchSize);
    pixmap.fill(qcolour(colour));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // Drawn at width-1 and height-1 so the 1-pixel outline stays inside the pixmap.
    painter.drawRect(0, 0, kSwatchSize.width() - 1, kSwatchSize.height() - 1);
    return QIcon(pixmap);
}

} // namespace

std::optional<TColor> QtColourChooser::chooseColour(QWidget* parent, TColor initial) {
    // The custom slots are reset on every call, so slots the user changed in an earlier dialog are
    // overwritten.
    for (std::size_t i = 0; i < kCustomSlots.size(); ++i)
        QColorDialog::setCustomColor(static_cast<int>(i), qcolour(kCustomSlots[i]));
    const QColor chosen = QColorDialog::getColor(qcolour(initial), parent);
    // Qt returns an invalid colour when the dialog is cancelled.
    if (!chosen.isValid())
        return std::nullopt;
    return tcolor(chosen);
}

TColourList::TColourList(TColourChoice& choice, QLineEdit* code, ColourChooser& chooser,
                         QWidget* parent)
    : QComboBox(parent), choice_(choice), code_(code), chooser_(chooser) {
    setIconSize(kSwatchSize);
    addItem(kDefaultText);
    // Each row index equals its entry number, so choice_.entry() can be used directly as the
    // current index. The swatch rows have no text; their names go only to tool tips and
    // accessibility.
    for (int entry = 1; entry < kColourOtherEntry; ++entry) {
        addItem(swatch(Colourcode2tcolor(entry)), QString());
        setItemData(entry, kColourNames[entry - 1], Qt::ToolTipRole);
        setItemData(entry, kColourNames[entry - 1], Qt::AccessibleTextRole);
    }
    addItem(kOtherText);
    // Wide enough for the longest text, with room for the drop-down arrow.
    setMinimumContentsLength(static_cast<int>(std::char_traits<char>::length(kDefaultText)));
    // activated fires only for user picks, not for the setCurrentIndex in refresh(), so refreshing
    // does not loop back into the handler.
    connect(this, &QComboBox::activated, this, &TColourList::ComboBox1Change);
    refresh();
}

void TColourList::SetDefaultSetColour(bool isDefault, TColor colour) {
    choice_.SetDefaultSetColour(isDefault, colour);
    refresh();
}

void TColourList::refresh() {
    setCurrentIndex(choice_.entry());
    if (code_)
        code_->setText(QString::fromStdString(colourCodeText(choice_)));
    update();
}

void TColourList::ComboBox1Change(int entry) {
    if (entry == kColourOtherEntry) {
        // The dialog opens on the colour currently chosen.
        if (const auto colour = chooser_.chooseColour(this, choice_.IsColour()))
            choice_.setColour(*colour);
        else
            choice_.selectEntry(kColourDefaultEntry);
    } else {
        choice_.selectEntry(entry);
    }
    refresh();
    // Only user picks emit the signal; SetDefaultSetColour refreshes without emitting it.
    emit colourChanged();
}

void TColourList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // A custom colour has no entry of its own: show its swatch.
    if (choice_.state() == TColourChoice::State::Custom) {
        option.currentIcon = swatch(choice_.IsColour());
        option.currentText.clear();
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace gallery
