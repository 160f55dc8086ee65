#pragma once
// A colour list of the layout settings: "Default Page Colour", the thirteen table colours and
// "Other..", over one TColourChoice of the settings, with the read-only field beside it that
// shows the chosen colour's HTML code. A colour chosen through "Other.." (or loaded from
// outside the table) is shown as a swatch with no entry chosen.

#include "gallery/core/rotationsettings.h"

#include <QComboBox>

#include <optional>

class QLineEdit;

namespace gallery {

// Asks the user for a colour; tests answer without a window.
class ColourChooser {
public:
    virtual ~ColourChooser() = default;
    // The chosen colour, or nothing when the user cancels.
    virtual std::optional<TColor> chooseColour(QWidget* parent, TColor initial) = 0;
};

// Qt's colour dialog, its custom colour slots preset to the classic sixteen-colour set.
class QtColourChooser : public ColourChooser {
public:
    std::optional<TColor> chooseColour(QWidget* parent, TColor initial) override;
};

class TColourList : public QComboBox {
    Q_OBJECT

public:
    // choice and code outlive the list; code may be null.
    TColourList(TColourChoice& choice, QLineEdit* code, ColourChooser& chooser,
                QWidget* parent = nullptr);

    bool IsDefault() const { return choice_.IsDefault(); }
    TColor IsColour() const { return choice_.IsColour(); }
    // isDefault chooses entry 0; otherwise the colour's table entry or, for a colour outside
    // the table, that colour with no entry chosen. Then the list's change handling runs.
    void SetDefaultSetColour(bool isDefault, TColor colour);
    // Shows the choice as the settings hold it now.
    void refresh();

signals:
    // The user changed the choice.
    void colourChanged();

public slots:
    // The user picked an entry: "Other.." asks for a colour (Cancel goes back to Default).
    void ComboBox1Change(int entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColourChoice& choice_;
    QLineEdit* code_;
    ColourChooser& chooser_;
};

} // namespace gallery
