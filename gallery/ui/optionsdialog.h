#pragma once
// The program options, edited in memory; the main window saves them after OK.

#include "gallery/core/sitestore.h"
#include "gallery/ui/siteoptionsdialog.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QSpinBox;

namespace gallery {

class TdlgOptions : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 25;
    // MaxFilenameLength when file names are never cut.
    static constexpr int NoTruncation = 999;

    TdlgOptions(TProgramOptions& options, HelpFunction help, QWidget* parent = nullptr);

public slots:
    void FormShow();
    void chkMaxFilenameLengthClick();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TProgramOptions& options_;
    HelpFunction help_;

    QRadioButton* rgpsinglesite_;
    QRadioButton* rgpmultiplerotations_;
    QSpinBox* spnDefaultJPEGCompression_;
    QCheckBox* chkMaxFilenameLength_;
    QSpinBox* spnMaxFilenameLength_;
    QCheckBox* Chksavetothumbdir_;
};

} // namespace gallery
