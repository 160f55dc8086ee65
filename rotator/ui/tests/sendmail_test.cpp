/*
 * Tests MailSender, which mails a RotationLog over SMTP, against a scripted local server and, in
 * one suite, a real aiosmtpd. A fixture wires a sender to fixed-clock options, scripted prompts
 * and handlers that record status texts and a busy count. One failure table drives two runs:
 * interactive, where each failure is a box followed by a general failure box, and automatic, where
 * each failure becomes two error lines added to the log after the mail was built. configure and
 * bodyWasSent adapt each table row to a fresh fixture and check its transcript.
 */
#include "rotator/ui/sendmail.h"

#include "platform/scriptedprompts.h"
#include "testing/smtppeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using platform::MsgKind;
using platform::ScriptedPrompts;
using rotator::LogLine;
using rotator::MailSender;
using rotator::RotationLog;
using rotator::TRotationOptions;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "2026-12-12 13:00:00"; }
};

// The header line as the server must receive it, including its run of spaces.
const std::string kContentType =
    "Content-Type: text/plain;" + std::string(24, ' ') + "charset=utf-8";
const std::string kTransferEncoding = "Content-Transfer-Encoding: quoted-printable";

// Everything a send needs, aimed at a local server on the given port.
TRotationOptions mailOptions(std::uint16_t port) {
    TRotationOptions options;
    options.MailHost = "127.0.0.1";
    options.MailPort = std::to_string(port);
    options.MailUserID = "turnvale.example.org";
    options.MailTo = "admin@example.org";
    options.MailFrom = "turnvale@example.org";
    // Set explicitly so the expectations do not depend on this option's default.
    options.LogOnlyErrors = false;
    return options;
}

// The texts of the log's lines after their marker and date.
std::vector<std::string> entryTexts(const RotationLog& log) {
    // For "! 2026-12-12 13:00:00 - Port Error!" the text after the first " - " is "Port Error!". A
    // line without that separator, such as "the one entry", is kept whole.
    std::vector<std::string> texts;
    for (const std::string& line : log.lines()) {
        const auto dash = line.find(" - ");
        texts.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    return texts;
}

// A sender with short time limits, recording its status texts and hourglass.
struct SenderFixture {
    // Declaration order builds options, clock, log and prompts before sender, which takes options
    // and prompts. The sender reads these options when it sends, so tests may change f.options
    // after the fixture exists.
    explicit SenderFixture(TRotationOptions opts) : options(std::move(opts)) {
        sender.client().options.timeouts = {2s, 2s, 5s};
        sender.setStatusHandler([this](const std::string& text) { statuses.push_back(text); });
        // Each "on" adds one and each "off" takes one away, so 0 after a send means every
        // hourglass turned on was turned off.
        sender.setBusyHandler([this](bool on) { busy += on ? 1 : -1; });
    }
    TRotationOptions options;
    FixedClock clock;
    RotationLog log{options, clock};
    ScriptedPrompts prompts;
    MailSender sender{options, prompts};
    std::vector<std::string> statuses;
    int busy = 0;
};

TEST(SendMail, SendsTheLogWithItsHeadersAndClosesTheConnection) {
    smtptest::ScriptedServer server;
    SenderFixture f(mailOptions(server.port()));
    f.log.Addwarning("Skipping site, Alpha, which does not have autorotation enabled!",
                     LogLine::Error);
    f.log.addPlain(".starts with a dot");

    // The expected transcript shows quoted-printable folding the long entry with a soft break "=",
    // and SMTP dot-stuffing doubling the leading dot of ".starts with a dot".
    ASSERT_TRUE(f.sender.sendmail(f.log));

    const std::vector<std::string> expected = {
        "HELO turnvale.example.org",
        "RSET",
        "MAIL FROM:<turnvale@example.org>",
        "RCPT TO:<admin@example.org>",
        "DATA",
        "From: Turnvale<turnvale@example.org>",
        "To: admin@example.org",
        "Subject: Turnvale Rotation Log for 2026-12-12 13:00:00",
        "X-Mailer: Turnvale 1.0",
        "Mime-Version: 1.0",
        kContentType,
        kTransferEncoding,
        "",
        "! 2026-12-12 13:00:00 - Skipping site, Alpha, which does not have autorotat=",
        "ion enabled!",
        "..starts with a dot",
        ".",
        "QUIT",
    };
    EXPECT_THAT(server.received(), ElementsAreArray(expected));
    EXPECT_TRUE(f.prompts.shown().empty());
    EXPECT_EQ(f.log.lines().size(), 2u) << "a successful send adds nothing to the log";
    EXPECT_FALSE(f.sender.client().isConnected());
    EXPECT_EQ(f.busy, 0) << "the hourglass is put back";
    for (const char* status :
         {"Host Resolved..", "Connected..", "Sending message..", "Success!", "Disconnected"})
        EXPECT_THAT(f.statuses, Contains(std::string(status)));
}

// sendLog on an empty log adds "No Entries!" to the log, mails that as the body, and records
// success in lastResult.
TEST(SendMail, AnEmptyLogIsSentAsNoEntriesAndKeepsThatLine) {
    smtptest::ScriptedServer server;
    SenderFixture f(mailOptions(server.port()));

    f.sender.sendLog(f.log);

    EXPECT_EQ(f.sender.lastResult(), true);
    EXPECT_EQ(f.log.lines(), std::vector<std::string>{"No Entries!"});
    const auto transcript = server.received();
    const auto blank = std::find(transcript.begin(), transcript.end(), "");
    ASSERT_NE(blank, transcript.end());
    EXPECT_EQ(std::vector<std::string>(blank + 1, transcript.end()),
              (std::vector<std::string>{"No Entries!", ".", "QUIT"}));
}

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> replies;
    const char* port;   // "" for the server's port, "closed" for one nobody listens on
    const char* host;   // "" for 127.0.0.1
    const char* mailTo; // nullptr for the default recipient
    const char* box;    // the client's event, interactive
    const char* line;   // the client's event, unattended
    int connections;    // connections the server saw
    bool bodySent;
};

// Port and host errors are caught before connecting, so the server sees no connection. The
// missing-recipient check comes after connecting. Only the 554 reply comes after the body was
// sent.
const FailureCase kFailures[] = {
    {"port with a letter",
     {},
     "2a5",
     "",
     nullptr,
     "Port Error!",
     "E-mail posting of Log encountered a Port Error!",
     0,
     false},
    {"port out of range",
     {},
     "70000",
     "",
     nullptr,
     "Port Error!",
     "E-mail posting of Log encountered a Port Error!",
     0,
     false},
    {"refused port",
     {},
     "closed",
     "",
     nullptr,
     "Connection Failed!",
     "E-mail posting of Log encountered a Connection Failure!",
     0,
     false},
    {"421 greeting",
     {{"greeting", "421 busy"}},
     "",
     "",
     nullptr,
     "Connection Failed!",
     "E-mail posting of Log encountered a Connection Failure!",
     1,
     false},
    {"501 to HELO",
     {{"HELO", "501 who are you"}},
     "",
     "",
     nullptr,
     "Connection Failed!",
     "E-mail posting of Log encountered a Connection Failure!",
     1,
     false},
    {"host with a control character",
     {},
     "",
     "mail\x01host",
     nullptr,
     "Invalid Host!",
     "E-mail posting of Log encountered an error; Invalid Host!",
     0,
     false},
    {"no recipient",
     {},
     "",
     "",
     "",
     "Header Incomplete!",
     "E-mail posting of Log encountered the error, Header Incomplete!",
     1,
     false},
    {"550 to RCPT",
     {{"RCPT", "550 no such user"}},
     "",
     "",
     nullptr,
     "Send Failure!",
     "E-mail posting of Log encountered a Failure!",
     1,
     false},
    {"DATA not answered 354",
     {{"DATA", "250 whatever"}},
     "",
     "",
     nullptr,
     "Send Failure!",
     "E-mail posting of Log encountered a Failure!",
     1,
     false},
    {"554 final reply",
     {{".", "554 rejected"}},
     "",
     "",
     nullptr,
     "Send Failure!",
     "E-mail posting of Log encountered a Failure!",
     1,
     true},
};

// "closed" swaps in a port nobody listens on, and an empty port or host keeps the local server. A
// null recipient keeps the default, while "" empties it.
void configure(TRotationOptions& options, const FailureCase& c, std::uint16_t serverPort) {
    options = mailOptions(serverPort);
    if (std::string(c.port) == "closed")
        options.MailPort = std::to_string(smtptest::closedPort());
    else if (*c.port)
        options.MailPort = c.port;
    if (*c.host)
        options.MailHost = c.host;
    if (c.mailTo)
        options.MailTo = c.mailTo;
}

// The body's only entry shows up in the transcript only if DATA got that far.
bool bodyWasSent(const std::vector<std::string>& transcript) {
    return std::find(transcript.begin(), transcript.end(), "the one entry") != transcript.end();
}

TEST(SendMail, EachFailureIsOneBoxThenSendFailureWhenInteractive) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        smtptest::ScriptedServer server(smtptest::ServerScript::with(c.replies));
        SenderFixture f(mailOptions(server.port()));
        configure(f.options, c, server.port());
        f.log.addPlain("the one entry");
        f.prompts.expectMessage(MsgKind::Warning, c.box)
            .expectMessage(MsgKind::Warning, "E-mail send failure!");

        // Every row must leave the log untouched, the connection closed and the busy count
        // balanced, whatever step failed.
        EXPECT_FALSE(f.sender.sendmail(f.log));

        EXPECT_TRUE(f.prompts.done());
        EXPECT_EQ(f.log.lines(), std::vector<std::string>{"the one entry"});
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(bodyWasSent(server.received()), c.bodySent);
        EXPECT_FALSE(f.sender.client().isConnected());
        EXPECT_EQ(f.busy, 0);
    }
}

// In automatic mode no box is shown. Instead the row's line and "E-mail posting of Log failed!"
// are added after the entry, and the log then reports errors.
TEST(SendMail, EachFailureIsTwoErrorLinesAfterTheMailWhenUnattended) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.name);
        smtptest::ScriptedServer server(smtptest::ServerScript::with(c.replies));
        SenderFixture f(mailOptions(server.port()));
        configure(f.options, c, server.port());
        f.sender.setAutomaticMode(true);
        f.log.addPlain("the one entry");

        f.sender.sendLog(f.log);

        EXPECT_EQ(f.sender.lastResult(), false);
        EXPECT_TRUE(f.prompts.shown().empty()) << "no box in an unattended run";
        EXPECT_EQ(entryTexts(f.log), (std::vector<std::string>{"the one entry", c.line,
                                                               "E-mail posting of Log failed!"}));
        EXPECT_TRUE(f.log.ErrorsEncountered());
        // The lines came after the message was built: the mail carries the entry only.
        const auto transcript = server.received();
        // No line about posting reaches the server, which shows the error lines were added after
        // the message was built.
        EXPECT_EQ(std::count_if(transcript.begin(), transcript.end(),
                                [](const std::string& l) { return l.find("posting") != l.npos; }),
                  0);
    }
}

// Needs the python3-aiosmtpd package and fails rather than skips without it. Each round checks the
// received headers, then that the decoded body equals the log, so ".hidden" must arrive with one
// dot.
TEST(SendMailWithAiosmtpd, TheLogArrivesWithItsHeadersAndBody) {
    ASSERT_TRUE(smtptest::aiosmtpdInstalled())
        << "Debian's python3-aiosmtpd is needed: apt-get install python3-aiosmtpd";
    smtptest::Aiosmtpd server;

    // One round with a user ID and one with an empty one; both must deliver.
    for (const std::string userId : {"turnvale.example.org", ""}) {
        SCOPED_TRACE("user ID '" + userId + "'");
        SenderFixture f(mailOptions(server.port()));
        // A real server gets longer time limits than the scripted one.
        f.sender.client().options.timeouts = {5s, 10s, 20s};
        f.options.MailUserID = userId;
        f.log.Addwarning("A valid rotation could not be found for the site, Alpha", LogLine::Error);
        f.log.Addwarning("Beta sucessfully updated to rotation 2", LogLine::Information);
        f.log.addPlain(".hidden");

        ASSERT_TRUE(f.sender.sendmail(f.log));

        const auto lines = server.nextMessage();
        const std::vector<std::string> headers = {
            "From: Turnvale<turnvale@example.org>",
            "To: admin@example.org",
            "Subject: Turnvale Rotation Log for 2026-12-12 13:00:00",
            "X-Mailer: Turnvale 1.0",
            "Mime-Version: 1.0",
            kContentType,
            kTransferEncoding,
        };
        ASSERT_GE(lines.size(), headers.size());
        // The first seven received lines must be exactly these headers, in this order.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), headers);
        EXPECT_EQ(smtptest::decodedBody(lines), f.log.lines());
    }
}

} // namespace
