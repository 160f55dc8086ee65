#pragma once
// "Rotation Options": Turnvale's settings on two tabs, edited in place in the options model
// and used at once; the settings are checked when the dialog closes. The "E-mail Settings"
// tab sends a test message through the log's mail sender.

#include "platform/prompts.h"
#include "rotator/core/rotationlog.h"
#include "rotator/core/rotationoptions.h"
#include "rotator/ui/sendmail.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace rotator {

class TdlgRotOpt : public QDialog {
    Q_OBJECT

public:
    struct Services {
        platform::Prompts& prompts;
        // The save dialog for the log file; nothing when cancelled. Empty: a QFileDialog.
        std::function<std::optional<std::string>(const std::string& current)> chooseLogFile;
        // Help for a context number.
        std::function<void(int)> help;
    };

    TdlgRotOpt(TRotationOptions& options, MailSender& sender, RotationLog& log, Services services,
               QWidget* parent = nullptr);
    ~TdlgRotOpt() override;

    // The controls show the model (after it was read from options.ini).
    void loadControls();

    // The checks of a close; false keeps the dialog open. Always drops an open connection.
    bool FormCloseQuery();

public slots:
    void chkloggingClick();
    void chkEmailLogClick();
    void BitBtn3Click();
    void btnsendtestmessageClick();
    void btnhelpClick();
    // Closes through FormCloseQuery (close button, Escape).
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showStatus(const std::string& text);
    void showStatusLine(bool on);

    TRotationOptions& options_;
    MailSender& sender_;
    RotationLog& log_;
    platform::Prompts& prompts_;
    std::function<std::optional<std::string>(const std::string&)> chooseLogFile_;
    std::function<void(int)> help_;

    QCheckBox* chklogging = nullptr;
    QLabel* lblfilename = nullptr;
    QLineEdit* edtfilename = nullptr;
    QWidget* BitBtn3 = nullptr;
    QCheckBox* chkonlylogerrors = nullptr;
    QCheckBox* chkEmailLog = nullptr;
    QCheckBox* chkOnlyEmailErrors = nullptr;
    QCheckBox* chkcreatebackup = nullptr;
    QLineEdit* edthost = nullptr;
    QLineEdit* edtport = nullptr;
    QLineEdit* edtuserid = nullptr;
    QLineEdit* edtemailto = nullptr;
    QLineEdit* edtemailfrom = nullptr;
    QLabel* lblsendstatus = nullptr;
    QLineEdit* edtTestmessage = nullptr;
};

} // namespace rotator
