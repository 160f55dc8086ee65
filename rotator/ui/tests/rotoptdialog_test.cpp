/*
 * Tests the rotation options dialog, TdlgRotOpt, on real widgets found by object name. Each test
 * builds one dialog over shared options, a log, a mail sender and scripted prompts, then clicks or
 * types and checks both the widgets and the options they write to. The dialog gets its save-file
 * and help actions as callbacks, so the tests can answer the save dialog and record help requests.
 * Mail tests run against a scripted SMTP server or a closed port, and every expected warning box
 * must be queued in the prompts before the click that raises it.
 */
#include "rotator/ui/rotoptdialog.h"

#include "platform/scriptedprompts.h"
#include "testing/qttest.h"
#include "testing/smtppeers.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;
using rotator::TdlgRotOpt;
using rotator::TRotationOptions;
using namespace std::chrono_literals;

// Warning texts that the closing checks must show, compared exactly.
const char* const kNoFilename =
    "You have chosen to create a log file but have not entered a filename!";
const char* const kMailFields = "You have chosen to e-mail your log but have not entered values "
                                "for all required e-mail fields (only User ID is optional)";

// Pins the timestamp, so log lines and expected texts can spell it out in full.
class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "2026-12-12 13:00:00"; }
};

class RotOptDialogTest : public ::testing::Test {
protected:
    // The file name is set before the dialog is built, so the save callback is offered it later.
    RotOptDialogTest() {
        options.LogFileName = "/var/tmp/log.txt";
        sender.client().options.timeouts = {2s, 2s, 5s};
        // The dialog is built last, in the body, after every member it uses has been constructed.
        // The save callback records the name it is offered and returns chosen, where an empty
        // optional stands for a cancelled dialog. The help callback records each context it is
        // asked for.
        dialog = std::make_unique<TdlgRotOpt>(
            options, sender, log,
            TdlgRotOpt::Services{prompts,
                                 [this](const std::string& current) {
                                     offered.push_back(current);
                                     return chosen;
                                 },
                                 [this](int context) { helps.push_back(context); }});
    }

    QCheckBox* check(const char* name) { return control<QCheckBox>(*dialog, name); }
    QLineEdit* edit(const char* name) { return control<QLineEdit>(*dialog, name); }
    QPushButton* button(const char* name) { return control<QPushButton>(*dialog, name); }
    QWidget* widget(const char* name) { return control<QWidget>(*dialog, name); }

    // The options are written first and then loaded, so the edits show them; the port comes from
    // whichever server the test started.
    void fillMail(std::uint16_t port) {
        options.MailHost = "127.0.0.1";
        options.MailPort = std::to_string(port);
        options.MailTo = "admin@example.org";
        options.MailFrom = "turnvale@example.org";
        dialog->loadControls();
    }

    // Declaration order matters: options and clock must be built before log and sender, which take
    // them in their initializers.
    TRotationOptions options;
    FixedClock clock;
    rotator::RotationLog log{options, clock};
    ScriptedPrompts prompts;
    rotator::MailSender sender{options, prompts};
    std::optional<std::string> chosen;
    std::vector<std::string> offered;
    std::vector<int> helps;
    std::unique_ptr<TdlgRotOpt> dialog;
};

TEST_F(RotOptDialogTest, CheckBoxesEnableTheirDependentControls) {
    struct Case {
        bool logging, email;
    };
    // All four combinations, so each check box is shown to drive only its own dependents.
    for (const Case c :
         {Case{true, true}, Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "logging " << c.logging << ", e-mail " << c.email);
        auto expectRules = [&](const char* how) {
            SCOPED_TRACE(how);
            for (const char* name : {"lblfilename", "edtfilename", "BitBtn3", "chkonlylogerrors"})
                EXPECT_EQ(widget(name)->isEnabled(), c.logging) << name;
            EXPECT_EQ(widget("chkOnlyEmailErrors")->isEnabled(), c.email);
        };
        // Loaded from the options ...
        options.Logging = c.logging;
        options.EmailLog = c.email;
        dialog->loadControls();
        expectRules("after loading");
        // ... and by clicks, there and back.
        check("chklogging")->click();
        check("chkEmailLog")->click();
        check("chklogging")->click();
        check("chkEmailLog")->click();
        expectRules("after clicks");
    }
}

// Options are written on each change, with no OK step. The order is needed: chkEmailLog is clicked
// before chkOnlyEmailErrors, and chkonlylogerrors before chklogging, so each dependent box is
// enabled when clicked, because a disabled QCheckBox ignores click(). The expected values are one
// toggle away from the fixture's defaults.
TEST_F(RotOptDialogTest, EditsGoIntoTheOptionsAtOnce) {
    edit("edthost")->setText("mail.example.org");
    edit("edtport")->setText("2525");
    edit("edtuserid")->setText("me");
    edit("edtemailto")->setText("to@example.org");
    edit("edtemailfrom")->setText("from@example.org");
    edit("edtfilename")->setText("/srv/log.txt");
    check("chkcreatebackup")->click();
    check("chkEmailLog")->click();
    check("chkOnlyEmailErrors")->click();
    check("chkonlylogerrors")->click();
    check("chklogging")->click();

    EXPECT_EQ(options.MailHost, "mail.example.org");
    EXPECT_EQ(options.MailPort, "2525");
    EXPECT_EQ(options.MailUserID, "me");
    EXPECT_EQ(options.MailTo, "to@example.org");
    EXPECT_EQ(options.MailFrom, "from@example.org");
    EXPECT_EQ(options.LogFileName, "/srv/log.txt");
    EXPECT_TRUE(options.CreateBackups);
    EXPECT_TRUE(options.EmailLog);
    EXPECT_FALSE(options.EmailOnlyErrors);
    EXPECT_FALSE(options.LogOnlyErrors);
    EXPECT_FALSE(options.Logging);
}

// Filling the controls must not feed changed signals back into the options; the copy taken before
// loading proves nothing moved.
TEST_F(RotOptDialogTest, LoadingShowsTheOptionsWithoutChangingThem) {
    options.MailFrom = "a@b";
    options.MailPort = "587";
    options.LogFileName = "/x/log.txt";
    options.CreateBackups = true;
    options.LogOnlyErrors = false;
    const TRotationOptions before = options;
    dialog->loadControls();
    EXPECT_EQ(edit("edtemailfrom")->text(), "a@b");
    EXPECT_EQ(edit("edtport")->text(), "587");
    EXPECT_EQ(edit("edtfilename")->text(), "/x/log.txt");
    EXPECT_TRUE(check("chkcreatebackup")->isChecked());
    EXPECT_FALSE(check("chkonlylogerrors")->isChecked());
    EXPECT_EQ(options.MailFrom, before.MailFrom);
    EXPECT_EQ(options.LogFileName, before.LogFileName);
    EXPECT_EQ(options.LogOnlyErrors, before.LogOnlyErrors);
}

TEST_F(RotOptDialogTest, ClosingChecksTheLogFileAndTheMailFields) {
    struct Case {
        const char* name;
        std::function<void(TRotationOptions&)> change;
        std::vector<const char*> warnings;
    };
    // Each case starts from a filled option set, changes one thing and lists the warning boxes
    // expected, in the order given. An empty list means the close must go through.
    const std::vector<Case> cases = {
        {"all set", [](TRotationOptions&) {}, {}},
        {"log without file name",
         [](TRotationOptions& o) { o.LogFileName.clear(); },
         {kNoFilename}},
        {"no log, no file name",
         [](TRotationOptions& o) {
             o.Logging = false;
             o.LogFileName.clear();
         },
         {}},
        {"e-mail without host",
         [](TRotationOptions& o) {
             o.EmailLog = true;
             o.MailHost.clear();
         },
         {kMailFields}},
        {"e-mail without port",
         [](TRotationOptions& o) {
             o.EmailLog = true;
             o.MailPort.clear();
         },
         {kMailFields}},
        {"e-mail without recipient",
         [](TRotationOptions& o) {
             o.EmailLog = true;
             o.MailTo.clear();
         },
         {kMailFields}},
        {"e-mail without sender",
         [](TRotationOptions& o) {
             o.EmailLog = true;
             o.MailFrom.clear();
         },
         {kMailFields}},
        {"e-mail without user ID",
         [](TRotationOptions& o) {
             o.EmailLog = true;
             o.MailUserID.clear();
         },
         {}},
        {"no e-mail, empty fields",
         [](TRotationOptions& o) {
             o.EmailLog = false;
             o.MailTo.clear();
             o.MailHost.clear();
         },
         {}},
        {"both wrong",
         [](TRotationOptions& o) {
             o.LogFileName.clear();
             o.EmailLog = true;
             o.MailTo.clear();
         },
         {kNoFilename, kMailFields}},
    };
    // Both ways of closing must run the same checks.
    for (const bool byCloseBox : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byCloseBox ? ", close box" : ", Close button"));
            // A fresh script per case, so a warning that is not listed fails the case, and done()
            // shows that every listed one was seen.
            ScriptedPrompts script;
            for (const char* warning : c.warnings)
                script.expectMessage(MsgKind::Warning, warning);
            TRotationOptions o;
            o.LogFileName = "/var/tmp/log.txt";
            o.MailHost = "mail.example.org";
            o.MailUserID = "me";
            o.MailTo = "admin@example.org";
            c.change(o);
            rotator::MailSender mailer(o, script);
            // The save and help callbacks are left empty, since closing never calls them.
            TdlgRotOpt dlg(o, mailer, log, {script, nullptr, nullptr});
            dlg.show();
            if (byCloseBox)
                dlg.close();
            else
                control<QPushButton>(dlg, "btnclose")->click();
            EXPECT_TRUE(script.done());
            // A refused close leaves the dialog shown, so visibility tells which way it went.
            EXPECT_EQ(dlg.isVisible(), !c.warnings.empty()) << "a refused close keeps it open";
        }
    }
}

// A connection opened earlier through the shared sender must be closed when the dialog closes.
TEST_F(RotOptDialogTest, ClosingDropsAnOpenConnection) {
    smtptest::ScriptedServer server;
    fillMail(server.port());
    ASSERT_TRUE(sender.emailconnect(log));
    ASSERT_TRUE(sender.client().isConnected());
    dialog->show();
    button("btnclose")->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(sender.client().isConnected());
}

// The current file name is passed to the callback. A chosen name goes into both the edit and the
// options, and a cancel (empty optional) leaves the previous name.
TEST_F(RotOptDialogTest, TheSaveDialogReplacesTheFileNameUnlessCancelled) {
    chosen = "/srv/www/rotation.txt";
    button("BitBtn3")->click();
    EXPECT_EQ(offered, std::vector<std::string>{"/var/tmp/log.txt"});
    EXPECT_EQ(edit("edtfilename")->text(), "/srv/www/rotation.txt");
    EXPECT_EQ(options.LogFileName, "/srv/www/rotation.txt");

    chosen.reset();
    button("BitBtn3")->click();
    EXPECT_EQ(options.LogFileName, "/srv/www/rotation.txt");
}

// Each mail field is emptied in turn. fillMail restores the field cleared in the previous round,
// since clearing an edit wrote the empty value straight into the options.
TEST_F(RotOptDialogTest, ATestMessageNeedsEveryFieldButTheUserId) {
    for (const char* field : {"edthost", "edtport", "edtemailto", "edtemailfrom"}) {
        SCOPED_TRACE(field);
        fillMail(25);
        log.clear();
        // The log holds one marker line, so any attempt to send or log would show up as a change.
        log.addPlain("kept");
        edit(field)->clear();
        // The check happens before any connection is made, so port 25 is never contacted.
        prompts.expectMessage(MsgKind::Warning, "You have not entered values for all required "
                                                "e-mail fields (only User ID is optional)");
        button("btnsendtestmessage")->click();
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"kept"}) << "nothing else happens";
    }
}

// With LogOnlyErrors set, the test message replaces the log's contents with one line carrying the
// error marker, even though the send succeeds. That line is also the whole mail body, after the
// blank line that ends the headers.
TEST_F(RotOptDialogTest, ATestMessageCarriesItsOneErrorLine) {
    smtptest::ScriptedServer server;
    fillMail(server.port());
    options.LogOnlyErrors = true;
    log.addPlain("an older entry");
    // Shown, so that the status widgets' visibility after the send means something.
    dialog->show();

    button("btnsendtestmessage")->click();

    const std::string line = "! 2026-12-12 13:00:00 - Test message to admin@example.org";
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    EXPECT_TRUE(log.ErrorsEncountered());
    const auto transcript = server.received();
    const auto blank = std::find(transcript.begin(), transcript.end(), "");
    ASSERT_NE(blank, transcript.end());
    EXPECT_EQ(std::vector<std::string>(blank + 1, transcript.end()),
              (std::vector<std::string>{line, ".", "QUIT"}));
    EXPECT_FALSE(widget("edtTestmessage")->isVisible()) << "the status line is hidden again";
    EXPECT_FALSE(widget("lblsendstatus")->isVisible());
    // The status text keeps its last value after the line is hidden.
    EXPECT_EQ(edit("edtTestmessage")->text(), "Disconnected");
}

// A refused port yields the connection box followed by the general send-failure box, in that
// order, and the status line is hidden again.
TEST_F(RotOptDialogTest, AFailedTestMessageWarnsAndHidesTheStatusLine) {
    fillMail(smtptest::closedPort());
    dialog->show();
    prompts.expectMessage(MsgKind::Warning, "Connection Failed!")
        .expectMessage(MsgKind::Warning, "E-mail send failure!");

    button("btnsendtestmessage")->click();

    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(widget("edtTestmessage")->isVisible());
}

// The dialog's help button asks for context 55.
TEST_F(RotOptDialogTest, HelpOpensItsContext) {
    button("btnhelp")->click();
    EXPECT_EQ(helps, std::vector<int>{55});
}

} // namespace
