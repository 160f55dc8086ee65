#pragma once
// One header or footer: typed HTML, a text link or an image link, from which OK builds the
// HTML. The caller sets whether it is a header, may preset the HTML, runs the dialog modally
// and takes html() after OK.

#include "gallery/ui/richedit.h"

#include <QDialog>
#include <QStringList>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace gallery {

class TdlgNewHeaderFooter : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 29;
    static constexpr const char* NoHtml =
        "You have not entered the HTML you would like to be inserted!";
    static constexpr const char* NoImage =
        "You have not entered the location of the image you would like to be inserted!";
    static constexpr const char* NoText =
        "You have not entered the text that you would like to be inserted!";
    static constexpr const char* EditError = "Error creating your HTML!";

    explicit TdlgNewHeaderFooter(HtmlEditorServices services, QWidget* parent = nullptr);

    // Header (the default) or footer; sets the caption and explanation when shown.
    void setHeader(bool isHeader);
    bool isHeader() const;
    // Chooses "Pure HTML:" with this HTML, in its stored form ("|" between lines).
    void setHtml(const std::string& html);
    // The HTML field in its stored form: after OK, the HTML built from the chosen kind.
    std::string html() const;

public slots:
    void FormShow();
    void rdbClick();
    void Button3Click();
    void BitBtn1Click();
    void HelpClick();
    // Escape, Cancel and the window's close button: typed text goes only after a Yes.
    void reject() override;
    // Showing puts the caret at the end of the text, which stays unselected: typing adds to it.
    void setVisible(bool visible) override;

protected:
    // Typing goes into the text from the start.
    void showEvent(QShowEvent* event) override;

private:
    // The HTML field as the user typed it, a line break between lines.
    std::string typedHtml() const;
    // What the fields hold, to tell whether anything was typed since the dialog showed.
    QStringList fields() const;

    HtmlEditorServices services_;
    QCheckBox* chkisheader_;
    QLabel* lblexplanation_;
    QRadioButton* rdbRawHTML_;
    QRadioButton* rdbimagelink_;
    QRadioButton* rdbtextlink_;
    QLineEdit* edtRawHTML_;
    QPushButton* btnEditHTML_;
    QLineEdit* edtimageurl_;
    QLineEdit* edtimagelink_;
    QLineEdit* edtalttext_;
    QSpinBox* spnborderwidth_;
    QLineEdit* edttext_;
    QLineEdit* edttextlink_;
    // The image link's and the text link's fields and labels, enabled with their choice.
    std::vector<QWidget*> imageWidgets_;
    std::vector<QWidget*> textWidgets_;
    QStringList shownFields_;
};

} // namespace gallery
