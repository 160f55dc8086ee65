/*
 * Sends a rotation log by e-mail over an SMTP client that this class also serves as the event sink
 * for. sendmail opens one connection, builds and sends a single message, then disconnects, with
 * the busy handler on and the log pointer set for the whole call. Client events arrive while a
 * connect or send is running and either become status text or go through fail. fail shows a
 * warning box in an interactive run and, in automatic mode, writes an error line to the log set by
 * the LogScope in force. lastFailure_ holds the client's or server's reason for the last failure.
 */
#include "rotator/ui/sendmail.h"

#include <exception>

namespace rotator {
namespace {

// Points the event handlers at the log of the call in progress, and back again.
class LogScope {
public:
    LogScope(RotationLog*& current, RotationLog& log) : current_(current), saved_(current) {
        current_ = &log;
    }
    ~LogScope() { current_ = saved_; }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    RotationLog*& current_;
    RotationLog* saved_;
};

// The hourglass for as long as a send lasts.
class BusyScope {
public:
    // Holds a reference to the handler member, so an empty handler is simply skipped both on entry
    // and on exit.
    explicit BusyScope(const std::function<void(bool)>& busy) : busy_(busy) {
        if (busy_)
            busy_(true);
    }
    ~BusyScope() {
        if (busy_)
            busy_(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    const std::function<void(bool)>& busy_;
};

} // namespace

MailSender::MailSender(const TRotationOptions& options, platform::Prompts& prompts)
    : options_(options), prompts_(prompts), client_(this) {
    // Only the mailer text is set here; host, port, user and message fields are copied from the
    // live options at each connect and send.
    client_.options.mailer = kMailerText;
}

MailSender::~MailSender() = default;

bool MailSender::sendmail(RotationLog& log) {
    BusyScope busy(busy_);
    LogScope scope(log_, log);
    // Cleared first so that a successful send leaves an empty reason.
    lastFailure_.clear();
    bool sent = false;
    if (emailconnect(log)) {
        sent = emailsend(log);
        try {
            client_.disconnect();
        } catch (const std::exception&) {
            // The message is out or already refused; a lost QUIT changes nothing.
        }
    }
    // Covers a failed connect and a failed send alike, as a second report after any specific one
    // the client events already gave.
    if (!sent)
        fail("E-mail send failure!", "E-mail posting of Log failed!");
    return sent;
}

bool MailSender::emailconnect(RotationLog& log) {
    LogScope scope(log_, log);
    client_.options.host = options_.MailHost;
    // An empty result means the text is not a port number; no connection is then attempted at all.
    const auto port = platform::parseSmtpPort(options_.MailPort);
    if (!port) {
        lastFailure_ = "the port, " + options_.MailPort + ", is not a port number";
        fail("Port Error!", "E-mail posting of Log encountered a Port Error!");
        return false;
    }
    client_.options.port = *port;
    client_.options.userId = options_.MailUserID;
    try {
        client_.connect();
        return true;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        return false;
    }
}

bool MailSender::emailsend(RotationLog& log) {
    LogScope scope(log_, log);
    platform::SmtpMessage& message = client_.message;
    // Reset first so no recipient, header or body from an earlier send carries over.
    message = platform::SmtpMessage{};
    message.fromAddress = options_.MailFrom;
    message.fromName = "Turnvale";
    message.subject = "Turnvale Rotation Log for " + log.dateTime();
    message.recipients = {options_.MailTo};
    // The line is added to the log itself, not only to the message, so whoever shows the log
    // afterwards sees it too.
    if (log.empty())
        log.addPlain("No Entries!");
    message.body = log.lines();
    try {
        client_.sendMail();
        return true;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        return false;
    }
}

void MailSender::fail(const std::string& boxText, const std::string& lineText) {
    // In automatic mode with no log in scope, for example an event outside any send, the failure
    // is dropped.
    if (!automaticMode_)
        prompts_.warning(boxText);
    else if (log_)
        log_->Addwarning(lineText, LogLine::Error);
}

void MailSender::status(const std::string& text) {
    if (status_)
        status_(text);
}

// For example, sent 512 of total 2048 shows "512 bytes of 2048 sent".
void MailSender::onPacketSent(std::size_t sent, std::size_t total) {
    status(std::to_string(sent) + " bytes of " + std::to_string(total) + " sent");
}

void MailSender::onConnectionFailed() {
    fail("Connection Failed!", "E-mail posting of Log encountered a Connection Failure!");
}

void MailSender::onSendFailure() {
    fail("Send Failure!", "E-mail posting of Log encountered a Failure!");
}

void MailSender::onInvalidHost() {
    fail("Invalid Host!", "E-mail posting of Log encountered an error; Invalid Host!");
}

void MailSender::onHeaderIncomplete() {
    fail("Header Incomplete!", "E-mail posting of Log encountered the error, Header Incomplete!");
}

// The client asks for a connection it needs; the result tells it whether connecting worked, and
// any exception is kept from reaching the client.
bool MailSender::onConnectionRequired() {
    try {
        client_.connect();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace rotator
