/*
 * Builds the options dialog on two tabs and binds each control to a field of the shared
 * TRotationOptions, so every edit changes the model as soon as it is made. loadControls copies the
 * model into the controls and refreshes which controls are enabled. The Close button, Escape and
 * closing the window all go through FormCloseQuery, which warns about missing log-file or e-mail
 * fields, keeps the dialog open if any are missing, and aborts the sender in every case. The test
 * button clears the shared log, writes one error line and sends it through the shared sender,
 * whose status texts appear in the line below the button.
 */
#include "rotator/ui/rotoptdialog.h"

#include "components/controls.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace rotator {
namespace {

using components::q;

// Creates a check box with an object name and tooltip; the parent widget owns it.
QCheckBox* checkBox(const char* name, const char* caption, const char* hint, QWidget* parent) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setToolTip(hint);
    return c;
}

// Creates a line edit with an object name and tooltip; the parent widget owns it.
QLineEdit* lineEdit(const char* name, const char* hint, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setToolTip(hint);
    return e;
}

// Every edit goes straight into the model.
void bind(QLineEdit* edit, std::string& value) {
    // The lambda keeps a reference to the field, so the field must outlive the edit. textChanged
    // also fires for setText, so loading the controls writes the values back as well.
    QObject::connect(edit, &QLineEdit::textChanged,
                     [&value](const QString& text) { value = text.toStdString(); });
}

void bind(QCheckBox* box, bool& value) {
    // toggled fires only when the state actually changes, including through setChecked.
    QObject::connect(box, &QCheckBox::toggled, [&value](bool on) { value = on; });
}

} // namespace

TdlgRotOpt::TdlgRotOpt(TRotationOptions& options, MailSender& sender, RotationLog& log,
                       Services services, QWidget* parent)
    : QDialog(parent), options_(options), sender_(sender), log_(log), prompts_(services.prompts),
      chooseLogFile_(std::move(services.chooseLogFile)), help_(std::move(services.help)) {
    setObjectName("dlgRotOpt");
    setWindowTitle("Rotation Options");
    // The dialog has no resize grip; its size is fixed further down.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");

    // Tab "General".
    auto* general = new QWidget;
    general->setObjectName("TabSheet1");
    auto* logging = new QGroupBox("Logging", general);
    logging->setObjectName("grplogging");
    chklogging = checkBox("chklogging", "Create Log of Rotation",
                          "If this option is enabled turnvale will automatically maintain a "
                          "log of all rotation events and save it to the specified filename",
                          logging);
    lblfilename = new QLabel("Filename:", logging);
    lblfilename->setObjectName("lblfilename");
    edtfilename = lineEdit("edtfilename", "Specify the filename for your log file", logging);
    auto* browse = new QPushButton("...", logging);
    browse->setObjectName("BitBtn3");
    browse->setFixedWidth(32);
    // The browse button is kept as a plain QWidget so that chkloggingClick can enable it with the
    // others.
    BitBtn3 = browse;
    chkonlylogerrors = checkBox(
        "chkonlylogerrors", "Only log if errors are encountered",
        "If this is not checked both successful events and errors are recorded to your log.  If "
        "you prefer you can have it only record errors",
        logging);
    chkEmailLog = checkBox("chkEmailLog", "Email Log to Administrator",
                           "If your system has access to an SMTP server, you can have the log "
                           "automatically e-mailed to a specified address",
                           logging);
    chkOnlyEmailErrors = checkBox(
        "chkOnlyEmailErrors", "Only send e-mail if errors encountered",
        "Select this option if the log should only be sent when an error is encountered", logging);
    auto* loggingLayout = new QGridLayout(logging);
    loggingLayout->addWidget(chklogging, 0, 0, 1, 3);
    loggingLayout->addWidget(lblfilename, 1, 0);
    loggingLayout->addWidget(edtfilename, 1, 1);
    loggingLayout->addWidget(browse, 1, 2);
    loggingLayout->addWidget(chkonlylogerrors, 2, 0, 1, 3);
    loggingLayout->addWidget(chkEmailLog, 3, 0, 1, 3);
    loggingLayout->addWidget(chkOnlyEmailErrors, 4, 0, 1, 3);

    auto* other = new QGroupBox("Other", general);
    other->setObjectName("grpother");
    chkcreatebackup = checkBox("chkcreatebackup",
                               "Keep a backup of every replaced file (index.html as index.~htm)",
                               "If you want turnvale to write a backup before overwriting any "
                               "file then select this option",
                               other);
    auto* otherLayout = new QVBoxLayout(other);
    otherLayout->addWidget(chkcreatebackup);

    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(logging);
    generalLayout->addWidget(other);
    generalLayout->addStretch();
    pages->addTab(general, "General");

    // Tab "E-mail Settings".
    auto* mail = new QWidget;
    mail->setObjectName("TabSheet2");
    auto* mailGroup = new QGroupBox("E-mail Settings", mail);
    mailGroup->setObjectName("grpemailsettings");
    auto* mailLayout = new QGridLayout(mailGroup);
    auto addField = [&](int row, const char* name, const char* caption, const char* hint,
                        const char* note) {
        mailLayout->addWidget(new QLabel(caption, mailGroup), row, 0);
        QLineEdit* edit = lineEdit(name, hint, mailGroup);
        mailLayout->addWidget(edit, row, 1);
        auto* noteLabel = new QLabel(note, mailGroup);
        noteLabel->setEnabled(false);
        mailLayout->addWidget(noteLabel, row, 2);
        return edit;
    };
    edthost =
        addField(0, "edthost", "SMTP Host: ", "e.g. mail.example.com", "e.g. mail.example.com");
    edtport = addField(1, "edtport", "Port: ", "Port: Generally this will be 25", "Generally 25");
    edtuserid = addField(2, "edtuserid", "User ID: ", "User Id:  This can generally be left blank",
                         "(Optional)");
    edtemailto =
        addField(3, "edtemailto", "Send E-mail To: ",
                 "Send e-mail to:  This is the e-mail address to which the log will be sent",
                 "e.g. admin@example.com");
    edtemailfrom =
        addField(4, "edtemailfrom", "From Address: ",
                 "From Address:  This is the address that the e-mail will appear to have come from",
                 "e.g. turnvale@example.com");
    // This runs before the binds below, so the default of 25 does not reach the model.
    // loadControls then replaces it with the stored port.
    edtport->setText("25");

    auto* test = new QPushButton("Send Test Message", mail);
    test->setObjectName("btnsendtestmessage");
    test->setToolTip("When you have specified your e-mail settings click this to send a test "
                     "message");
    lblsendstatus = new QLabel("Send Status:", mail);
    lblsendstatus->setObjectName("lblsendstatus");
    edtTestmessage = new QLineEdit(mail);
    edtTestmessage->setObjectName("edtTestmessage");
    edtTestmessage->setReadOnly(true);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(lblsendstatus);
    statusRow->addWidget(edtTestmessage, 1);

    auto* mailPageLayout = new QVBoxLayout(mail);
    mailPageLayout->addWidget(mailGroup);
    mailPageLayout->addWidget(test, 0, Qt::AlignLeft);
    mailPageLayout->addLayout(statusRow);
    mailPageLayout->addStretch();
    pages->addTab(mail, "E-mail Settings");

    auto* close = new QPushButton("Close", this);
    close->setObjectName("btnclose");
    close->setDefault(true);
    auto* help = new QPushButton("Help", this);
    help->setObjectName("btnhelp");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    // Keep the layout's size with the status line shown, so that it never jumps.
    layout->activate();
    // The dialog is at least 480 pixels wide, and that size is measured while the status line is
    // still visible.
    setFixedSize(sizeHint().expandedTo(QSize(480, 0)));
    // The status line is hidden after sizing and appears only while a test message is sent.
    showStatusLine(false);

    // Binding starts after the controls have their initial contents, so building the dialog
    // changes no field of the model.
    bind(chklogging, options_.Logging);
    bind(edtfilename, options_.LogFileName);
    bind(chkonlylogerrors, options_.LogOnlyErrors);
    bind(chkEmailLog, options_.EmailLog);
    bind(chkOnlyEmailErrors, options_.EmailOnlyErrors);
    bind(chkcreatebackup, options_.CreateBackups);
    bind(edthost, options_.MailHost);
    bind(edtport, options_.MailPort);
    bind(edtuserid, options_.MailUserID);
    bind(edtemailto, options_.MailTo);
    bind(edtemailfrom, options_.MailFrom);
    // These enabling slots run on the same toggles as the bindings above.
    connect(chklogging, &QCheckBox::toggled, this, &TdlgRotOpt::chkloggingClick);
    connect(chkEmailLog, &QCheckBox::toggled, this, &TdlgRotOpt::chkEmailLogClick);
    connect(browse, &QPushButton::clicked, this, &TdlgRotOpt::BitBtn3Click);
    connect(test, &QPushButton::clicked, this, &TdlgRotOpt::btnsendtestmessageClick);
    connect(close, &QPushButton::clicked, this, &TdlgRotOpt::reject);
    connect(help, &QPushButton::clicked, this, &TdlgRotOpt::btnhelpClick);

    // The sender's status texts go to the dialog's status line; the destructor removes this
    // handler again.
    sender_.setStatusHandler([this](const std::string& text) { showStatus(text); });
    // The controls take the model's current values before the dialog is first shown.
    loadControls();
}

TdlgRotOpt::~TdlgRotOpt() {
    sender_.setStatusHandler(nullptr);
}

void TdlgRotOpt::loadControls() {
    // Copy first: setting one control writes it back into the model at once.
    const TRotationOptions values = options_;
    edtemailfrom->setText(q(values.MailFrom));
    edtemailto->setText(q(values.MailTo));
    edtuserid->setText(q(values.MailUserID));
    edtport->setText(q(values.MailPort));
    edthost->setText(q(values.MailHost));
    edtfilename->setText(q(values.LogFileName));
    chkonlylogerrors->setChecked(values.LogOnlyErrors);
    chklogging->setChecked(values.Logging);
    chkcreatebackup->setChecked(values.CreateBackups);
    chkEmailLog->setChecked(values.EmailLog);
    chkOnlyEmailErrors->setChecked(values.EmailOnlyErrors);
    // setChecked emits toggled only on a change, so if a box already had its new state the
    // enabling slots would not run. They are called here explicitly.
    chkloggingClick();
    chkEmailLogClick();
}

void TdlgRotOpt::chkloggingClick() {
    const bool on = chklogging->isChecked();
    // The file name, the browse button and "only log errors" follow the logging box; the e-mail
    // boxes do not depend on it.
    for (QWidget* w : {static_cast<QWidget*>(lblfilename), static_cast<QWidget*>(edtfilename),
                       BitBtn3, static_cast<QWidget*>(chkonlylogerrors)})
        w->setEnabled(on);
}

void TdlgRotOpt::chkEmailLogClick() {
    chkOnlyEmailErrors->setEnabled(chkEmailLog->isChecked());
}

void TdlgRotOpt::BitBtn3Click() {
    std::optional<std::string> chosen;
    // The injected chooser gets the model's file name; without one, a QFileDialog starts from the
    // edit's text.
    if (chooseLogFile_) {
        chosen = chooseLogFile_(options_.LogFileName);
    } else {
        const QString name = QFileDialog::getSaveFileName(
            this, "Please choose a filename", edtfilename->text(), "Text Files (*.txt)");
        // An empty name from the file dialog means it was cancelled, and the file name stays as it
        // was.
        if (!name.isEmpty())
            chosen = name.toStdString();
    }
    if (chosen)
        edtfilename->setText(q(*chosen));
}

void TdlgRotOpt::btnsendtestmessageClick() {
    // Host, port, recipient and sender are required; the user ID may be empty.
    if (options_.MailHost.empty() || options_.MailPort.empty() || options_.MailTo.empty() ||
        options_.MailFrom.empty()) {
        prompts_.warning("You have not entered values for all required e-mail fields (only User "
                         "ID is optional)");
        return;
    }
    showStatus("Testing..");
    showStatusLine(true);
    // Clearing the shared log drops any lines an earlier rotation left in it.
    log_.clear();
    // An error line, so that it is there even when only errors are logged.
    log_.Addwarning("Test message to " + options_.MailTo, LogLine::Error);
    // sendmail's status reports reach showStatus through the handler set in the constructor.
    sender_.sendmail(log_);
    showStatusLine(false);
}

void TdlgRotOpt::btnhelpClick() {
    if (help_)
        help_(55);
}

// Both checks always run, so both warnings can appear. For example, logging on with no file name
// and mailing on with no host gives two warnings and false.
bool TdlgRotOpt::FormCloseQuery() {
    bool canClose = true;
    if (options_.Logging && options_.LogFileName.empty()) {
        prompts_.warning("You have chosen to create a log file but have not entered a filename!");
        canClose = false;
    }
    if (options_.EmailLog && (options_.MailHost.empty() || options_.MailPort.empty() ||
                              options_.MailTo.empty() || options_.MailFrom.empty())) {
        prompts_.warning("You have chosen to e-mail your log but have not entered values for all "
                         "required e-mail fields (only User ID is optional)");
        canClose = false;
    }
    // Any connection the sender has open is dropped whether or not the dialog may close.
    sender_.abort();
    return canClose;
}

void TdlgRotOpt::reject() {
    // The dialog closes only when FormCloseQuery passes.
    if (FormCloseQuery())
        QDialog::reject();
}

void TdlgRotOpt::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery()) {
        event->accept();
        // done(Rejected) ends a running exec(), the same way the Close button's reject does.
        QDialog::done(QDialog::Rejected);
    } else {
        event->ignore();
    }
}

void TdlgRotOpt::showStatus(const std::string& text) {
    edtTestmessage->setText(q(text));
    // repaint shows the text at once instead of at the next pass of the event loop; it is skipped
    // while the status line is hidden.
    if (edtTestmessage->isVisible())
        edtTestmessage->repaint();
}

void TdlgRotOpt::showStatusLine(bool on) {
    // The label and the field are shown and hidden together.
    lblsendstatus->setVisible(on);
    edtTestmessage->setVisible(on);
}

} // namespace rotator
