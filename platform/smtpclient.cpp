/*
 * Sends one plain-text mail over SMTP on a non-blocking socket; every wait is bounded by a
 * deadline and can be broken by abort() from another thread. connect() resolves the host on a
 * detached thread, connects to the first address that answers, and reads the greeting and sends
 * HELO. sendMail() checks the message, then runs RSET, MAIL, RCPT and DATA and writes the text
 * that smtpMessageText builds. Connection holds the socket, unread input and deadlines. Operation
 * marks the client busy for each call, so abort() signals the eventfd that every poll watches
 * instead of closing the socket. Progress and failures go out through events_.
 */
#include "platform/smtpclient.h"
#include "platform/visibletext.h"

#include "platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Far above what any server sends (RFC 5321 allows 512 octets a line), low enough to bound memory.
constexpr std::size_t kMaxReplyLine = 4096;
// readReply fails with ProtocolError once a reply runs past this many lines.
constexpr int kMaxReplyLines = 100;
constexpr std::size_t kMaxHostLength = 255;
// writeAll hands send() at most this much at a time, so progress is reported at least this often.
constexpr std::size_t kWriteChunk = 4096;
const std::string kContentTypeGap(24, ' ');
// Quoted-printable lines are at most this long, the soft break's "=" included.
constexpr std::size_t kMaxEncodedLine = 76;

// Bytes 0x00 to 0x1F and 0x7F; bytes from 0x80 up, as in UTF-8, are not controls.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), isControl);
}

// Header values may hold a tab, nothing else below the blank.
bool fitsHeader(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c != '\t' && isControl(c); });
}

std::string_view trimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string errnoText(int err) {
    return std::strerror(err);
}

// The lines of a body entry: CR LF, CR and LF each end a line.
void appendLines(std::string_view text, std::vector<std::string_view>& lines) {
    // Each line is a view into text, which must outlive lines. "a\r\nb\rc" gives "a", "b", "c",
    // and text ending in a break adds an empty last line, so "a\n" gives "a" and "".
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
}

// One line of text as quoted-printable lines, each within kMaxEncodedLine characters, all but
// the last ending in a soft line break.
void appendQuotedPrintable(std::string_view text, std::vector<std::string>& out) {
    // Printable ASCII other than "=" goes as is, as does a blank with more text after it. Any
    // other byte becomes "=" and two hex digits, so 0xC3 gives "=C3". Empty text gives one empty
    // line.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool blank = c == ' ' || c == '\t';
        // A blank that ends the line would be taken for padding and dropped.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < text.size());
        // The break comes when the next piece would bring the line to 76, leaving room for the
        // "=". Eighty letters give 75 letters plus "=", then 5 letters. An escape is never split.
        if (line.size() + (literal ? 1 : 3) >= kMaxEncodedLine) {
            out.push_back(line + "=");
            line.clear();
        }
        if (literal) {
            line.push_back(char(c));
        } else {
            line.push_back('=');
            line.push_back(kHex[c >> 4]);
            line.push_back(kHex[c & 0x0f]);
        }
    }
    out.push_back(std::move(line));
}

// {" a@b ", ""} gives {"a@b"}.
std::vector<std::string> usableRecipients(const std::vector<std::string>& recipients) {
    std::vector<std::string> out;
    for (const auto& r : recipients) {
        const auto trimmed = trimBlanks(r);
        if (!trimmed.empty())
            out.emplace_back(trimmed);
    }
    return out;
}

std::string localHostName() {
    // Asking for one byte less than the zeroed buffer keeps a terminating NUL if the name is cut
    // short. The name goes into HELO, so a failure, an empty name, or a control or blank gives
    // "localhost".
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    const std::string_view view(name);
    if (view.empty() || hasControl(view) || view.find(' ') != std::string_view::npos)
        return "localhost";
    return std::string(view);
}

enum class Wait { Ready, TimedOut, Aborted };

// Waits until fd is ready for events, the deadline passes or wakeFd is signalled.
Wait waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
    for (;;) {
        // Rounding up keeps a remainder under a millisecond from becoming 0, which would end the
        // wait early as TimedOut.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Wait::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // Each poll lasts at most a minute; the loop then recomputes what is left, as it does
        // after EINTR.
        const int timeout = int(std::min<long long>(left.count(), 60'000));
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SmtpError(SmtpFailure::ConnectionLost, "poll: " + errnoText(errno));
        // The wake descriptor is looked at first, so an abort wins when both are ready. It is not
        // read here, so every later wait in the same call also returns Aborted until the next
        // Operation drains it.
        if (fds[1].revents != 0)
            return Wait::Aborted;
        if (fds[0].revents != 0)
            return Wait::Ready;
    }
}

void throwWaitFailure(Wait wait, const std::string& what) {
    if (wait == Wait::Aborted)
        throw SmtpError(SmtpFailure::Aborted, "Aborted");
    throw SmtpError(SmtpFailure::TimedOut, "Timed out " + what);
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo() has no time limit of its own: it runs on a thread of its own that is left to
// finish by itself when the caller stops waiting.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
    int systemError = 0; // errno of the lookup's thread, for EAI_SYSTEM
    AddrList list;
};

AddrList resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                 const std::atomic<bool>& aborted) {
    // The Lookup is shared, and host and service are copied into the thread, so a thread that
    // outlives this call still has them. Its address list is freed with the last owner.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, service = std::to_string(port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* list = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
            // errno is taken at once, for an EAI_SYSTEM result.
            const int systemError = errno;
            std::lock_guard lock(lookup->mutex);
            lookup->result = rc;
            lookup->systemError = systemError;
            lookup->list.reset(list);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        throw SmtpError(SmtpFailure::ConnectionFailed, std::string("Cannot resolve: ") + e.what());
    }
    std::unique_lock lock(lookup->mutex);
    // Short slices so that abort() is seen while the lookup runs.
    while (!lookup->finished) {
        if (aborted)
            throw SmtpError(SmtpFailure::Aborted, "Aborted");
        if (Clock::now() >= deadline)
            throw SmtpError(SmtpFailure::TimedOut, "Timed out resolving " + host);
        lookup->done.wait_until(lock,
                                std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    }
    // A lookup that succeeds with no address fails too. EAI_SYSTEM is explained by the thread's
    // errno; any other code by gai_strerror.
    if (lookup->result != 0 || !lookup->list) {
        const char* why = lookup->result == EAI_SYSTEM ? std::strerror(lookup->systemError)
                                                       : ::gai_strerror(lookup->result);
        throw SmtpError(SmtpFailure::InvalidHost, "Cannot resolve " + host + ": " + why);
    }
    return std::move(lookup->list);
}

// Only the code and last line are kept; earlier lines of a multi-line reply are dropped.
struct Reply {
    int code = 0;
    std::string lastLine;
};

// Three digits, the first 1 to 5, then end of line, a blank or "-". "250-SIZE 100" gives 250 and
// last false. "221 Bye" and "250" give last true. "600 x" and "25" are rejected.
bool parseReplyLine(std::string_view line, int& code, bool& last) {
    if (line.size() < 3 || line[0] < '1' || line[0] > '5')
        return false;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    last = line.size() == 3 || line[3] == ' ';
    return true;
}

} // namespace

// inbox holds received bytes past the last line returned. exchangeEnd caps the connection,
// deadline the current operation, and replyEnd is set once per reply.
struct SmtpClient::Connection {
    UniqueFd socket;
    std::string inbox;
    int wakeFd;
    std::chrono::milliseconds replyLimit;
    Clock::time_point exchangeEnd = Clock::time_point::max(); // of the whole connection
    Clock::time_point deadline = Clock::time_point::max();    // of the whole operation
    Clock::time_point replyEnd = Clock::time_point::max();    // of the reply being read

    Clock::time_point stepDeadline() const {
        const auto now = Clock::now();
        const auto end = std::min(deadline, exchangeEnd);
        // With a 30 s reply limit and the exchange ending in 10 s, the step ends in 10 s.
        if (end - now < replyLimit)
            return end;
        return now + replyLimit;
    }

    void writeAll(std::string_view data, const std::function<void(std::size_t)>& progress = {}) {
        std::size_t done = 0;
        while (done < data.size()) {
            const std::size_t chunk = std::min(kWriteChunk, data.size() - done);
            // MSG_NOSIGNAL makes a peer that has gone away an EPIPE error here rather than a
            // SIGPIPE.
            const ssize_t n = ::send(socket.get(), data.data() + done, chunk, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A full socket buffer waits for room, each wait with a fresh step deadline.
                // progress gets the total sent so far.
                const Wait w = waitFor(socket.get(), POLLOUT, wakeFd, stepDeadline());
                if (w != Wait::Ready)
                    throwWaitFailure(w, "writing to the server");
                continue;
            }
            if (n <= 0)
                throw SmtpError(SmtpFailure::ConnectionLost,
                                "Cannot write to the server: " + errnoText(errno));
            done += std::size_t(n);
            if (progress)
                progress(done);
        }
    }

    std::string readLine() {
        for (;;) {
            const auto end = inbox.find('\n');
            if (end != std::string::npos) {
                std::string line = inbox.substr(0, end);
                inbox.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            // The length check runs only when no full line is buffered, so inbox may pass the
            // limit by one 2048-byte read before failing.
            if (inbox.size() > kMaxReplyLine)
                throw SmtpError(SmtpFailure::ProtocolError, "The server's reply is too long");
            const Wait w = waitFor(socket.get(), POLLIN, wakeFd, replyEnd);
            if (w != Wait::Ready)
                throwWaitFailure(w, "waiting for the server's reply");
            char buffer[2048];
            const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0)
                throw SmtpError(SmtpFailure::ConnectionLost,
                                "Cannot read from the server: " + errnoText(errno));
            if (n == 0)
                throw SmtpError(SmtpFailure::ConnectionLost, "The server closed the connection");
            inbox.append(buffer, std::size_t(n));
        }
    }

    // A reply of one or more lines ("250-..." up to "250 ...").
    Reply readReply() {
        // The limit is for the whole reply: bytes that trickle in do not extend it.
        replyEnd = stepDeadline();
        Reply reply;
        for (int i = 0; i < kMaxReplyLines; ++i) {
            std::string line = readLine();
            int code = 0;
            bool last = false;
            // Each line must carry the first line's code. "250-a" then "250 b" gives 250 and "250
            // b"; "250-a" then "550 b" is a ProtocolError.
            if (!parseReplyLine(line, code, last) || (i > 0 && code != reply.code))
                throw SmtpError(SmtpFailure::ProtocolError, "Not an SMTP reply: " + line);
            reply.code = code;
            reply.lastLine = std::move(line);
            if (last)
                return reply;
        }
        throw SmtpError(SmtpFailure::ProtocolError, "The server's reply has too many lines");
    }

    // Sends a command line and reads its reply; a reply outside [low, high] is a refusal.
    Reply command(const std::string& line, int low, int high) {
        writeAll(line + "\r\n");
        return expect(low, high);
    }

    Reply expect(int low, int high) {
        Reply reply = readReply();
        // An out-of-range reply becomes Refused, carrying its code and last line.
        if (reply.code < low || reply.code > high)
            throw SmtpError(SmtpFailure::Refused, reply.lastLine, reply.code);
        return reply;
    }
};

// Marks the client busy for one call so that abort() from elsewhere signals instead of
// closing the socket under it.
class SmtpClient::Operation {
public:
    explicit Operation(SmtpClient& client) : client_(client) {
        std::lock_guard lock(client_.mutex_);
        // A second call while one runs, from another thread or from an event handler, is a logic
        // error rather than a second use of the socket.
        if (client_.busy_)
            throw std::logic_error("SmtpClient called again while busy");
        client_.busy_ = true;
        // Clearing the flag and draining the non-blocking eventfd forgets an abort meant for an
        // earlier call; the loop ends when read finds it empty.
        client_.abortRequested_ = false;
        std::uint64_t count = 0;
        while (::read(client_.wakeFd_, &count, sizeof count) > 0) {
        }
    }
    ~Operation() {
        std::lock_guard lock(client_.mutex_);
        client_.busy_ = false;
        // An abort that came after the call's last look still drops the connection.
        if (client_.abortRequested_)
            client_.connection_.reset();
    }
    // True when abort() came during the call; the connection is then dropped.
    bool finishAborted() {
        if (!client_.abortRequested_)
            return false;
        client_.dropConnection();
        return true;
    }

private:
    SmtpClient& client_;
};

// events_ is never null: a missing handler becomes noEvents_.
SmtpClient::SmtpClient(SmtpEvents* events) : events_(events ? events : &noEvents_) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

SmtpClient::~SmtpClient() {
    connection_.reset();
    ::close(wakeFd_);
}

bool SmtpClient::isConnected() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

bool SmtpClient::closeConnection() {
    std::lock_guard lock(mutex_);
    // The result lets dropConnection send onDisconnected only when something was really closed.
    const bool wasOpen = connection_ != nullptr;
    connection_.reset();
    return wasOpen;
}

void SmtpClient::dropConnection() {
    if (closeConnection())
        events_->onDisconnected();
}

void SmtpClient::abort() {
    {
        std::lock_guard lock(mutex_);
        // During a call, abort() only flags and signals. The working thread sees this at its next
        // poll, or in resolve's flag check, throws Aborted and drops the connection itself. When
        // idle, the connection is dropped at once.
        if (busy_) {
            abortRequested_ = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
            return;
        }
    }
    dropConnection();
}

void SmtpClient::report(const SmtpError& error) {
    events_->onStatus(error.what());
}

void SmtpClient::connect() {
    Operation operation(*this);
    dropConnection();
    try {
        openConnection();
        sayHelo();
    } catch (const SmtpError& error) {
        dropConnection();
        report(error);
        if (error.failure() == SmtpFailure::InvalidHost)
            events_->onInvalidHost();
        else if (error.failure() != SmtpFailure::Aborted)
            events_->onConnectionFailed();
        throw;
    } catch (...) {
        dropConnection();
        throw;
    }
    // An abort after the last wait still leaves a working connection; it is dropped here and
    // reported as Aborted.
    if (operation.finishAborted())
        throw SmtpError(SmtpFailure::Aborted, "Aborted");
}

void SmtpClient::openConnection() {
    const std::string& host = options.host;
    if (host.empty() || host.size() > kMaxHostLength || hasControl(host))
        throw SmtpError(SmtpFailure::InvalidHost, "Invalid host name");
    if (hasControl(options.userId))
        throw SmtpError(SmtpFailure::InvalidArgument, "The user ID holds a control character");

    const auto exchangeEnd = Clock::now() + options.timeouts.exchange;
    // Resolving and connecting share the connect timeout, cut short by the end of the whole
    // exchange, which is counted from here.
    const auto deadline = std::min(exchangeEnd, Clock::now() + options.timeouts.connect);
    events_->onStatus("Resolving " + host);
    const AddrList list = resolve(host, options.port, deadline, abortRequested_);
    events_->onHostResolved();

    std::string lastError = "no address";
    // Addresses are tried in order. A socket or connect error moves on to the next and is kept for
    // the final message. A timeout or abort while connecting ends the whole attempt.
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        UniqueFd socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 ai->ai_protocol));
        if (socket.get() < 0) {
            lastError = errnoText(errno);
            continue;
        }
        if (::connect(socket.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errnoText(errno);
                continue;
            }
            // A non-blocking connect answers EINPROGRESS; writability means it finished, and
            // SO_ERROR tells whether it succeeded.
            const Wait w = waitFor(socket.get(), POLLOUT, wakeFd_, deadline);
            if (w != Wait::Ready)
                throwWaitFailure(w, "connecting to " + host);
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (err != 0) {
                lastError = errnoText(err);
                continue;
            }
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(socket);
        connection->wakeFd = wakeFd_;
        connection->replyLimit = options.timeouts.reply;
        connection->exchangeEnd = exchangeEnd;
        {
            // Set under the mutex, as isConnected, closeConnection and abort read connection_ from
            // other threads.
            std::lock_guard lock(mutex_);
            connection_ = std::move(connection);
        }
        events_->onConnected();
        return;
    }
    throw SmtpError(SmtpFailure::ConnectionFailed, "Cannot connect to " + host + ": " + lastError);
}

void SmtpClient::sayHelo() {
    Connection& c = *connection_;
    c.deadline = Clock::time_point::max();
    // Servers greet with 220, or 554 to turn the client away.
    events_->onStatus(c.expect(200, 299).lastLine);
    // A userId, when set, is the HELO name.
    const std::string name = options.userId.empty() ? localHostName() : options.userId;
    events_->onStatus(c.command("HELO " + name, 200, 299).lastLine);
}

void SmtpClient::checkMessage() const {
    const auto recipients = usableRecipients(message.recipients);
    // Missing data is checked before bad data: an empty sender with a bad recipient gives
    // HeaderIncomplete. Addresses go inside "<>" in MAIL FROM and RCPT TO, so neither may hold "<"
    // or ">".
    if (trimBlanks(message.fromAddress).empty() || recipients.empty())
        throw SmtpError(SmtpFailure::HeaderIncomplete, "No sender address or no recipient");
    const auto from = trimBlanks(message.fromAddress);
    if (hasControl(from) || from.find_first_of("<>") != std::string_view::npos)
        throw SmtpError(SmtpFailure::InvalidArgument, "Invalid sender address");
    for (const auto& r : recipients) {
        const std::string address = smtpRecipientAddress(r);
        // "Ann <>" is refused, its extracted address being empty.
        if (hasControl(r) || address.empty() || address.find_first_of("<>") != std::string::npos)
            throw SmtpError(SmtpFailure::InvalidArgument, "Invalid recipient: " + address);
    }
    if (!fitsHeader(message.fromName) || !fitsHeader(message.subject) ||
        !fitsHeader(options.mailer))
        throw SmtpError(SmtpFailure::InvalidArgument, "A header holds a control character");
}

void SmtpClient::sendMail() {
    try {
        checkMessage();
    } catch (const SmtpError& error) {
        report(error);
        if (error.failure() == SmtpFailure::HeaderIncomplete)
            events_->onHeaderIncomplete();
        else
            events_->onSendFailure();
        throw;
    }
    // onConnectionRequired lets the handler connect; its true counts only if a connection then
    // exists. This failure gets status alone, without onSendFailure.
    if (!isConnected() && !(events_->onConnectionRequired() && isConnected())) {
        const SmtpError error(SmtpFailure::NotConnected, "Not connected");
        report(error);
        throw error;
    }

    {
        // The Operation ends with this block, so the client is no longer busy when onSuccess runs.
        Operation operation(*this);
        try {
            transferMessage();
        } catch (const SmtpError& error) {
            // After a refusal the server waits for the next command; after anything else the
            // connection is out of step and is dropped.
            if (error.failure() != SmtpFailure::Refused || abortRequested_)
                dropConnection();
            report(error);
            events_->onSendFailure();
            throw;
        } catch (...) {
            dropConnection();
            throw;
        }
        // The message is out: an abort now only drops the connection.
        operation.finishAborted();
    }
    message = SmtpMessage{};
    events_->onStatus("Message sent");
    events_->onSuccess();
}

void SmtpClient::transferMessage() {
    Connection& c = *connection_;
    // The send timeout bounds RSET through the final reply together; each reply still has its own
    // limit.
    c.deadline = Clock::now() + options.timeouts.send;
    events_->onSendStart();
    const auto status = [this](const Reply& r) { events_->onStatus(r.lastLine); };
    // RSET first clears any transaction that an earlier refused send left open.
    status(c.command("RSET", 200, 299));
    status(c.command("MAIL FROM:<" + std::string(trimBlanks(message.fromAddress)) + ">", 200, 299));
    // One refused recipient throws Refused and stops the send, with the connection kept.
    for (const auto& r : usableRecipients(message.recipients))
        status(c.command("RCPT TO:<" + smtpRecipientAddress(r) + ">", 200, 299));
    status(c.command("DATA", 354, 354));

    const std::string text = smtpMessageText(message, options.mailer);
    // The text already ends with the "." line, so the next reply is the server's verdict on the
    // message.
    c.writeAll(text, [&](std::size_t sent) { events_->onPacketSent(sent, text.size()); });
    status(c.expect(200, 299));
}

void SmtpClient::disconnect() {
    if (!isConnected())
        return;
    Operation operation(*this);
    try {
        Connection& c = *connection_;
        c.deadline = Clock::time_point::max();
        c.writeAll("QUIT\r\n");
        events_->onStatus(c.readReply().lastLine);
    } catch (const SmtpError&) {
        // The connection closes either way.
    } catch (...) {
        dropConnection();
        throw;
    }
    dropConnection();
}

// Trimmed decimal digits only, 1 to 65535: "  25 " gives 25, while "0", "65536", "+25" and "" give
// nothing. The limit is checked after each digit, so no value can overflow.
std::optional<std::uint16_t> parseSmtpPort(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return std::uint16_t(value);
}

// "Ann <a@b>" gives "a@b". Without a closed bracket, the text after the first colon is used, so
// "to: a@b" gives "a@b"; otherwise the whole text, trimmed.
std::string smtpRecipientAddress(std::string_view recipient) {
    const auto open = recipient.find('<');
    if (open != std::string_view::npos) {
        const auto close = recipient.find('>', open + 1);
        if (close != std::string_view::npos)
            return std::string(trimBlanks(recipient.substr(open + 1, close - open - 1)));
    }
    const auto colon = recipient.find(':');
    if (colon != std::string_view::npos)
        return std::string(trimBlanks(recipient.substr(colon + 1)));
    return std::string(trimBlanks(recipient));
}

std::string smtpMessageText(const SmtpMessage& message, const std::string& mailer) {
    std::string out;
    const auto line = [&out](std::string_view text) {
        out.append(text);
        out.append("\r\n");
    };
    const auto from = trimBlanks(message.fromAddress);
    if (!from.empty())
        line("From: " + message.fromName + "<" + std::string(from) + ">");
    std::string to;
    // Recipients are joined as written, names and all, with commas and no blanks.
    for (const auto& r : usableRecipients(message.recipients))
        to += (to.empty() ? "" : ",") + r;
    if (!to.empty())
        line("To: " + to);
    if (!message.subject.empty())
        line("Subject: " + message.subject);
    if (!mailer.empty())
        line("X-Mailer: " + mailer);
    line("Mime-Version: 1.0");
    line("Content-Type: text/plain;" + kContentTypeGap + "charset=utf-8");
    line("Content-Transfer-Encoding: quoted-printable");
    line("");

    std::vector<std::string_view> lines;
    for (const auto& entry : message.body)
        appendLines(entry, lines);
    std::vector<std::string> encoded;
    for (const auto body : lines)
        appendQuotedPrintable(visibleText(body), encoded);
    for (const auto& text : encoded) {
        // A line starting with "." gets a second one, so no body line is taken for the end of the
        // data.
        if (!text.empty() && text.front() == '.')
            out.push_back('.');
        line(text);
    }
    line(".");
    return out;
}

} // namespace platform
