#pragma once
// E-mail of the rotation log: one SMTP connection per send, opened and closed again by
// sendmail. Failures are warning boxes in an interactive run and error lines of the log in an
// unattended one; the client's progress goes to a status line.

#include "platform/prompts.h"
#include "platform/smtpclient.h"
#include "rotator/core/rotationengine.h"
#include "rotator/core/rotationlog.h"
#include "rotator/core/rotationoptions.h"

#include <functional>
#include <optional>
#include <string>

namespace rotator {

// The X-Mailer header of every message.
inline constexpr const char* kMailerText = "Turnvale 1.0";

class MailSender : public LogMailer, private platform::SmtpEvents {
public:
    // options is the live model the options dialog edits; it is read at every send.
    MailSender(const TRotationOptions& options, platform::Prompts& prompts);
    ~MailSender() override;
    MailSender(const MailSender&) = delete;
    MailSender& operator=(const MailSender&) = delete;

    void setAutomaticMode(bool on) { automaticMode_ = on; }
    // Hourglass cursor on (true) or off around a send.
    void setBusyHandler(std::function<void(bool)> busy) { busy_ = std::move(busy); }
    // Every status text of the client, in every mode.
    void setStatusHandler(std::function<void(const std::string&)> status) {
        status_ = std::move(status);
    }

    // Sends the log as it stands; true when the server took it. Never raises.
    bool sendmail(RotationLog& log);
    // The log dialog's "E-mail Log" and the end of an unattended run.
    void sendLog(RotationLog& log) override { lastResult_ = sendmail(log); }

    // Connects to the host and port of the options; false on any failure, and without
    // connecting at all when the port is not a number.
    bool emailconnect(RotationLog& log);
    // Builds the message from the log and sends it over the open connection.
    bool emailsend(RotationLog& log);

    // Drops an open connection (the options dialog closes).
    void abort() { client_.abort(); }

    // The outcome of the last sendLog, none before the first.
    std::optional<bool> lastResult() const { return lastResult_; }
    void clearLastResult() { lastResult_.reset(); }
    // Why the last send failed, as the client or the server said it; "" after a success.
    const std::string& lastFailure() const { return lastFailure_; }

    // For tests: shorter time limits.
    platform::SmtpClient& client() { return client_; }

private:
    // A warning box interactively, else the error line.
    void fail(const std::string& boxText, const std::string& lineText);
    void status(const std::string& text);

    void onHostResolved() override { status("Host Resolved.."); }
    void onConnected() override { status("Connected.."); }
    void onDisconnected() override { status("Disconnected"); }
    void onStatus(const std::string& text) override { status(text); }
    void onSendStart() override { status("Sending message.."); }
    void onPacketSent(std::size_t sent, std::size_t total) override;
    void onSuccess() override { status("Success!"); }
    void onConnectionFailed() override;
    void onSendFailure() override;
    void onInvalidHost() override;
    void onHeaderIncomplete() override;
    bool onConnectionRequired() override;

    const TRotationOptions& options_;
    platform::Prompts& prompts_;
    platform::SmtpClient client_;
    // The log of the send in progress, where unattended failures go.
    RotationLog* log_ = nullptr;
    bool automaticMode_ = false;
    std::function<void(bool)> busy_;
    std::function<void(const std::string&)> status_;
    std::optional<bool> lastResult_;
    std::string lastFailure_;
};

} // namespace rotator
