#pragma once
// A small SMTP client over POSIX sockets for sending plain-text mail to one server.
//
// One connection at a time: connect() reads the greeting and says HELO, sendMail() sends
// `message` and clears it on success, disconnect() says QUIT and closes. Every wait has a time
// limit, every reply is checked, and failures raise SmtpError after the matching event.
// abort() drops the connection; it may be called from any thread, also while another call
// blocks, which then ends at once with SmtpFailure::Aborted. Everything else belongs to the
// thread that drives the client. Event handlers run on the thread of the call that raises them
// and may call abort(); onConnectionRequired() may call connect().

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SmtpTimeouts {
    // Resolving the host and opening the TCP connection.
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // Each whole reply of the server (a server that sends it byte by byte gets no more), and
    // each wait to write to it.
    std::chrono::milliseconds reply = std::chrono::seconds(60);
    // The whole of sendMail().
    std::chrono::milliseconds send = std::chrono::minutes(5);
    // Everything on one connection, from connect() (greeting included) until it closes.
    std::chrono::milliseconds exchange = std::chrono::minutes(5);
};

struct SmtpOptions {
    std::string host;
    std::uint16_t port = 25;
    // Said in HELO; the local host name when empty.
    std::string userId;
    // The X-Mailer header; left out when empty.
    std::string mailer;
    SmtpTimeouts timeouts;
};

struct SmtpMessage {
    std::string fromAddress;
    std::string fromName;
    // As typed: "Name <addr>", "SMTP:addr" or a bare address.
    std::vector<std::string> recipients;
    std::string subject;
    // Lines; a line end inside a line starts a new one.
    std::vector<std::string> body;
};

enum class SmtpFailure {
    InvalidHost,      // empty, malformed or not resolving
    ConnectionFailed, // no TCP connection could be opened
    Refused,          // the server answered with a refusal or an unexpected code
    ProtocolError,    // the server's reply could not be read as SMTP
    TimedOut,
    ConnectionLost,
    HeaderIncomplete, // no sender address or no recipient
    InvalidArgument,  // control characters or angle brackets where they cannot go
    NotConnected,
    Aborted,
};

class SmtpError : public std::runtime_error {
public:
    SmtpError(SmtpFailure failure, const std::string& text, int replyCode = 0)
        : std::runtime_error(text), failure_(failure), replyCode_(replyCode) {}
    SmtpFailure failure() const { return failure_; }
    // The server's reply code, 0 when the failure was not a reply.
    int replyCode() const { return replyCode_; }

private:
    SmtpFailure failure_;
    int replyCode_;
};

// What the client reports while it works; every handler is optional.
class SmtpEvents {
public:
    virtual ~SmtpEvents() = default;
    virtual void onHostResolved() {}
    virtual void onConnected() {}
    virtual void onDisconnected() {}
    // The client's own account of what it is doing, or the server's last reply line.
    virtual void onStatus(const std::string& /*text*/) {}
    virtual void onSendStart() {}
    // Bytes of the message text written so far, of its total.
    virtual void onPacketSent(std::size_t /*sent*/, std::size_t /*total*/) {}
    virtual void onSuccess() {}
    // connect() failed after the host was resolved.
    virtual void onConnectionFailed() {}
    // sendMail() failed after the message was found complete.
    virtual void onSendFailure() {}
    virtual void onInvalidHost() {}
    virtual void onHeaderIncomplete() {}
    // sendMail() found no connection: return true after calling connect() to go on.
    virtual bool onConnectionRequired() { return false; }
};

class SmtpClient {
public:
    explicit SmtpClient(SmtpEvents* events = nullptr);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    SmtpOptions options;
    SmtpMessage message;

    // Drops any open connection, then connects, reads the greeting and says HELO.
    void connect();
    // Sends `message` over the open connection and clears it on success.
    void sendMail();
    // Says QUIT (its reply is not required) and closes; nothing when not connected.
    void disconnect();
    // Drops the connection without QUIT. Safe from any thread.
    void abort();
    bool isConnected() const;

private:
    struct Connection;
    class Operation;

    void dropConnection();
    bool closeConnection();
    void openConnection();
    void sayHelo();
    void transferMessage();
    void checkMessage() const;
    void report(const SmtpError& error);

    SmtpEvents* events_;
    SmtpEvents noEvents_;
    mutable std::mutex mutex_; // guards busy_ and connection_ against abort() from elsewhere
    bool busy_ = false;
    std::atomic<bool> abortRequested_{false};
    int wakeFd_ = -1; // an eventfd that abort() signals to end a blocked wait
    std::unique_ptr<Connection> connection_;
};

// A port typed by the user: decimal digits for 1..65535, blanks around them allowed.
std::optional<std::uint16_t> parseSmtpPort(std::string_view text);

// The message text sent after DATA: header lines, an empty line, the body and the closing ".".
// The body is UTF-8 in quoted-printable, so every line it sends is short and 7-bit whatever
// the text holds: ill-formed UTF-8 becomes U+FFFD, control bytes but the tab show in caret
// notation ("^@"), every line end is CR LF and leading dots are doubled.
std::string smtpMessageText(const SmtpMessage& message, const std::string& mailer);

// The address an SMTP command carries for a recipient as typed: between "<" and ">" if present,
// else after ":", else the whole text, without blanks around it.
std::string smtpRecipientAddress(std::string_view recipient);

} // namespace platform
