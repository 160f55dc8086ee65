#pragma once
// A list of headers or footers, one per created page, kept in a list file. The caller sets
// whether it edits headers, the site and the list file (empty: a default name is made when
// the dialog is shown), runs it modally and takes fileName() after OK; OK has saved the list.

#include "gallery/ui/richedit.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace gallery {

class TdlgHeaderFooter : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 28;
    static constexpr const char* ClearQuestion = "Are you sure you want to clear all your entries?";

    TdlgHeaderFooter(HtmlEditorServices services, std::string siteKey, QWidget* parent = nullptr);

    // Header (the default) or footer list.
    void setHeader(bool isHeader);
    bool isHeader() const;
    // The list file field.
    void setFileName(const std::string& file);
    std::string fileName() const;
    // The entries in their stored form.
    std::vector<std::string> entries() const;

public slots:
    void FormShow();
    void btnloadfromfileClick();
    void btnsavetofileClick();
    void BitBtn3Click();
    void btnaddClick();
    void btnmodifyClick();
    void btnremoveClick();
    void btnclearallClick();
    void bkmkupClick();
    void bkmkdownClick();
    void HelpClick();
    // Enables the commands that need a selected entry or any entries.
    void updateButtons();
    // Escape, Cancel and the window's close button: entries added or changed since the list
    // was last loaded or saved go only after a Yes.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString listCaption() const;
    // Replaces the entries with the list file's; false (after telling the user) on failure.
    bool loadList();
    // Saves the entries to the list file; false (after telling the user) on failure.
    bool saveList();
    void moveSelected(int step);
    // Shows an entry, given in its stored form, as typed.
    void addEntry(int row, const std::string& html);

    HtmlEditorServices services_;
    std::string siteKey_;
    QCheckBox* chkisheader_;
    QLabel* lblmessage_;
    QGroupBox* GroupBox1_;
    QGroupBox* GroupBox2_;
    QListWidget* lbxheaders_;
    QPushButton* btnmodify_;
    QPushButton* btnremove_;
    QPushButton* btnclearall_;
    QToolButton* bkmkup_;
    QToolButton* bkmkdown_;
    QLineEdit* edtheaderfile_;
    std::vector<std::string> keptEntries_; // as last loaded or saved
};

} // namespace gallery
