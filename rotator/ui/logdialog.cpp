/*
 * Shows the rotation log in an editable text box beneath a bold result line. The dialog holds a
 * reference to the RotationLog, which must outlive it. Box and log are kept in step both ways:
 * takeEdits copies the box into the log before each command and after the modal run, and refresh
 * copies the log back after each command. The commands come from setCommands; one left unset is
 * skipped.
 */
#include "rotator/ui/logdialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <utility>
#include <vector>

// The log is held by reference, not copied.
TdlgLog::TdlgLog(rotator::RotationLog& log, QWidget* parent) : QDialog(parent), log_(log) {
    setObjectName("dlgLog");
    setWindowTitle("Rotation Process Log");

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    auto* group = new QGroupBox("Log", this);
    memwarning = new QPlainTextEdit(group);
    memwarning->setObjectName("memwarning");
    // A long line, the reason a rotation was passed over, is read whole.
    memwarning->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(memwarning);

    btnEmail = new QPushButton("E-mail Log", this);
    btnEmail->setObjectName("btnEmail");
    btnEmail->setToolTip("E-mail log to the e-mail recipient specified options");
    btnSaveLog = new QPushButton("Save Log", this);
    btnSaveLog->setObjectName("btnSaveLog");
    btnSaveLog->setToolTip("Save log to the filename specified in options");
    auto* btnClose = new QPushButton("Close", this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnEmail);
    buttons->addWidget(btnSaveLog);
    buttons->addStretch();
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);

    connect(btnEmail, &QPushButton::clicked, this, &TdlgLog::btnEmailClick);
    connect(btnSaveLog, &QPushButton::clicked, this, &TdlgLog::btnSaveLogClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    resize(520, 360);
    // Fixed at its starting 520 by 360 size.
    setFixedSize(size());
}

void TdlgLog::setCommands(std::function<void()> saveLog, std::function<void()> emailLog) {
    saveLog_ = std::move(saveLog);
    emailLog_ = std::move(emailLog);
}

void TdlgLog::prepare(const std::string& result) {
    Label1->setText(QString::fromStdString(result));
    // Fills the box from the log as it stands now.
    refresh();
}

void TdlgLog::showLog(const std::string& result) {
    prepare(result);
    exec();
    // exec blocks until the dialog closes; edits made in the box since the last command reach the
    // log here.
    takeEdits();
}

void TdlgLog::btnSaveLogClick() {
    takeEdits();
    if (saveLog_)
        saveLog_();
    // Shows the log again, in case the save command changed it.
    refresh();
}

void TdlgLog::btnEmailClick() {
    takeEdits();
    if (emailLog_)
        emailLog_();
    // The e-mail may have added lines ("No Entries!", its failures).
    refresh();
}

void TdlgLog::takeEdits() {
    const QString text = memwarning->toPlainText();
    std::vector<std::string> lines;
    // An empty box gives an empty log rather than one empty line; otherwise each LF-separated line
    // becomes one entry.
    if (!text.isEmpty()) {
        for (const QString& line : text.split('\n'))
            lines.push_back(line.toStdString());
    }
    // setLines flattens line breaks and turns control bytes into caret form, so pasted text cannot
    // add raw control bytes to the log.
    log_.setLines(std::move(lines));
}

void TdlgLog::refresh() {
    QStringList lines;
    for (const std::string& line : log_.lines())
        lines << QString::fromStdString(line);
    // Joined with LF, so takeEdits splits it back into the same lines.
    memwarning->setPlainText(lines.join('\n'));
}
