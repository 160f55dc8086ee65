#include "platform/smtpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class TestFd {
public:
    explicit TestFd(int fd = -1) : fd_(fd) {}
    ~TestFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TestFd(const TestFd&) = delete;
    TestFd& operator=(const TestFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing.
int boundLoopbackSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind 127.0.0.1:0");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The server's side of the exchange: the greeting, then a reply per command verb ("." for the
// end of the message text). An empty reply is silence; "<close>" hangs up.
struct ServerScript {
    std::string greeting = "220 scripted.test ready";
    std::map<std::string, std::string> replies = {
        {"HELO", "250 scripted.test"}, {"RSET", "250 Reset"},           {"MAIL", "250 Sender ok"},
        {"RCPT", "250 Recipient ok"},  {"DATA", "354 End data with ."}, {".", "250 Queued"},
        {"QUIT", "221 Bye"},
    };
};

// A one-connection SMTP server on 127.0.0.1 that follows a script and keeps a transcript:
// "C: " for each line it received, "S: " for each line it sent. It never waits longer than
// a few seconds for anything.
class ScriptedServer {
public:
    explicit ScriptedServer(ServerScript script) : script_(std::move(script)) {
        listener_ = boundLoopbackSocket(port_);
        ::listen(listener_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

    // Waits until the client has hung up, then gives the transcript.
    std::vector<std::string> transcript() {
        const auto until = Clock::now() + 5s;
        while (!finished_ && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        std::lock_guard lock(mutex_);
        return transcript_;
    }

private:
    void record(const std::string& line) {
        std::lock_guard lock(mutex_);
        transcript_.push_back(line);
    }

    bool waitReadable(int fd) {
        const auto until = Clock::now() + 10s;
        while (!stop_ && Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void send(int fd, const std::string& reply) {
        std::size_t start = 0;
        while (start < reply.size()) {
            auto end = reply.find("\r\n", start);
            if (end == std::string::npos)
                end = reply.size();
            record("S: " + reply.substr(start, end - start));
            start = end + 2;
        }
        const std::string wire = reply + "\r\n";
        ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    }

    void run() {
        if (waitReadable(listener_)) {
            TestFd client(::accept(listener_, nullptr, nullptr));
            serve(client.get());
        }
        finished_ = true;
    }

    void serve(int fd) {
        if (!script_.greeting.empty())
            send(fd, script_.greeting);
        std::string inbox;
        bool inData = false;
        char buffer[4096];
        while (waitReadable(fd)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            inbox.append(buffer, std::size_t(n));
            std::size_t end;
            while ((end = inbox.find("\r\n")) != std::string::npos) {
                const std::string line = inbox.substr(0, end);
                inbox.erase(0, end + 2);
                record("C: " + line);
                if (inData && line != ".")
                    continue;
                const std::string verb = inData ? "." : line.substr(0, line.find_first_of(" :"));
                inData = false;
                const std::string reply = script_.replies[verb];
                if (reply == "<close>")
                    return;
                if (!reply.empty())
                    send(fd, reply);
                inData = verb == "DATA" && reply.rfind("354", 0) == 0;
            }
        }
    }

    ServerScript script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::vector<std::string> transcript_;
    std::thread thread_;
};

// Every event but the status reports, by name, in order.
struct EventLog : SmtpEvents {
    std::vector<std::string> events;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::size_t, std::size_t>> packets;
    std::function<bool()> whenConnectionRequired;

    void onHostResolved() override { events.push_back("hostResolved"); }
    void onConnected() override { events.push_back("connected"); }
    void onDisconnected() override { events.push_back("disconnected"); }
    void onStatus(const std::string& text) override { statuses.push_back(text); }
    void onSendStart() override { events.push_back("sendStart"); }
    void onPacketSent(std::size_t sent, std::size_t total) override {
        if (packets.empty())
            events.push_back("packetSent");
        packets.emplace_back(sent, total);
    }
    void onSuccess() override { events.push_back("success"); }
    void onConnectionFailed() override { events.push_back("connectionFailed"); }
    void onSendFailure() override { events.push_back("sendFailure"); }
    void onInvalidHost() override { events.push_back("invalidHost"); }
    void onHeaderIncomplete() override { events.push_back("headerIncomplete"); }
    bool onConnectionRequired() override {
        events.push_back("connectionRequired");
        return whenConnectionRequired && whenConnectionRequired();
    }
};

SmtpMessage logMessage() {
    SmtpMessage m;
    m.fromAddress = "turnvale@example.org";
    m.fromName = "Turnvale";
    m.recipients = {"admin@example.org"};
    m.subject = "Turnvale Rotation Log for 12/12/2026 13:00:00";
    m.body = {"Rotation of Site One done", ".hidden entry"};
    return m;
}

SmtpOptions fastOptions(std::uint16_t port) {
    SmtpOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.userId = "rotator.example.org";
    o.mailer = "Turnvale 1.0";
    o.timeouts.connect = 2s;
    o.timeouts.reply = 2s;
    o.timeouts.send = 5s;
    return o;
}

// What the mail dialog does: connect, send, disconnect; the failure, if any, and where.
struct Outcome {
    std::optional<SmtpFailure> failure;
    std::string stage;
    int replyCode = 0;
};

Outcome sendLikeTheTool(SmtpClient& client) {
    Outcome out;
    try {
        out.stage = "connect";
        client.connect();
        out.stage = "send";
        client.sendMail();
        out.stage = "";
    } catch (const SmtpError& e) {
        out.failure = e.failure();
        out.replyCode = e.replyCode();
    }
    client.disconnect();
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SmtpClient, NormalSendFollowsTheExactExchange) {
    ScriptedServer server({});
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    client.message.recipients = {"Administrator <admin@example.org>"};
    client.message.body = {"first", ".dot first", "", "a\r\nb\rc\nd", "."};

    client.connect();
    client.sendMail();
    client.disconnect();

    const std::string gap(24, ' ');
    EXPECT_THAT(server.transcript(),
                ElementsAre("S: 220 scripted.test ready", "C: HELO rotator.example.org",
                            "S: 250 scripted.test", "C: RSET", "S: 250 Reset",
                            "C: MAIL FROM:<turnvale@example.org>", "S: 250 Sender ok",
                            "C: RCPT TO:<admin@example.org>", "S: 250 Recipient ok", "C: DATA",
                            "S: 354 End data with .", "C: From: Turnvale<turnvale@example.org>",
                            "C: To: Administrator <admin@example.org>",
                            "C: Subject: Turnvale Rotation Log for 12/12/2026 13:00:00",
                            "C: X-Mailer: Turnvale 1.0", "C: Mime-Version: 1.0",
                            "C: Content-Type: text/plain;" + gap + "charset=us-ascii",
                            "C: ", "C: first", "C: ..dot first", "C: ", "C: a", "C: b", "C: c",
                            "C: d", "C: ..", "C: .", "S: 250 Queued", "C: QUIT", "S: 221 Bye"));
    EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", "sendStart", "packetSent",
                                        "success", "disconnected"));
    ASSERT_FALSE(log.packets.empty());
    EXPECT_EQ(log.packets.back().first, log.packets.back().second);
    EXPECT_TRUE(client.message.recipients.empty()) << "the message is cleared after a success";
    EXPECT_TRUE(client.message.fromAddress.empty());
    EXPECT_FALSE(client.isConnected());
}

TEST(SmtpClient, EmptyUserIdSaysTheLocalHostNameInHelo) {
    ScriptedServer server({});
    SmtpClient client;
    client.options = fastOptions(server.port());
    client.options.userId = "";
    client.connect();
    client.disconnect();

    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    ASSERT_NE(name[0], '\0');
    EXPECT_TRUE(contains(server.transcript(), std::string("C: HELO ") + name));
}

TEST(SmtpClient, ProgressClimbsToTheTotalOfALargeMessage) {
    ScriptedServer server({});
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    client.message.body.assign(2000, "Rotation 7 of Site One published to /var/www/live");
    client.connect();
    client.sendMail();
    client.disconnect();

    ASSERT_GT(log.packets.size(), 1u);
    const std::size_t total = log.packets.front().second;
    for (std::size_t i = 1; i < log.packets.size(); ++i) {
        EXPECT_GT(log.packets[i].first, log.packets[i - 1].first);
        EXPECT_EQ(log.packets[i].second, total);
    }
    EXPECT_EQ(log.packets.back().first, total);
    const auto t = server.transcript();
    EXPECT_EQ(
        std::count(t.begin(), t.end(), "C: Rotation 7 of Site One published to /var/www/live"),
        2000);
}

struct RefusalCase {
    std::string name;
    std::function<void(ServerScript&)> script;
    std::optional<SmtpFailure> failure;
    std::string stage;
    int replyCode;
    std::vector<std::string> events;
    bool bodySent;
};

TEST(SmtpClient, EveryReplyIsCheckedAndEachRefusalRaisesItsEvent) {
    const std::vector<std::string> connectFailed = {"hostResolved", "connected", "disconnected",
                                                    "connectionFailed"};
    const std::vector<std::string> refusedInSend = {"hostResolved", "connected", "sendStart",
                                                    "sendFailure", "disconnected"};
    const std::vector<std::string> sentAndRefused = {"hostResolved", "connected",   "sendStart",
                                                     "packetSent",   "sendFailure", "disconnected"};
    // A connection out of step is dropped before the failure is reported.
    const std::vector<std::string> droppedInSend = {"hostResolved", "connected", "sendStart",
                                                    "disconnected", "sendFailure"};
    const std::vector<std::string> droppedAfterBody = {
        "hostResolved", "connected", "sendStart", "packetSent", "disconnected", "sendFailure"};
    const std::vector<std::string> success = {"hostResolved", "connected", "sendStart",
                                              "packetSent",   "success",   "disconnected"};
    const std::vector<RefusalCase> cases = {
        {"421 greeting", [](ServerScript& s) { s.greeting = "421 busy, try later"; },
         SmtpFailure::Refused, "connect", 421, connectFailed, false},
        {"multi-line 554 greeting",
         [](ServerScript& s) { s.greeting = "554-no mail here\r\n554-really\r\n554 go away"; },
         SmtpFailure::Refused, "connect", 554, connectFailed, false},
        {"multi-line greeting and HELO reply",
         [](ServerScript& s) {
             s.greeting = "220-scripted.test\r\n220-welcome\r\n220 ready";
             s.replies["HELO"] = "250-scripted.test\r\n250-SIZE 1000\r\n250 HELP";
         },
         std::nullopt, "", 0, success, true},
        {"501 to HELO", [](ServerScript& s) { s.replies["HELO"] = "501 bad name"; },
         SmtpFailure::Refused, "connect", 501, connectFailed, false},
        {"silent greeting", [](ServerScript& s) { s.greeting = ""; }, SmtpFailure::TimedOut,
         "connect", 0, connectFailed, false},
        {"garbage greeting", [](ServerScript& s) { s.greeting = "hello there"; },
         SmtpFailure::ProtocolError, "connect", 0, connectFailed, false},
        {"multi-line reply changing its code",
         [](ServerScript& s) { s.greeting = "220-fine\r\n550 not fine"; },
         SmtpFailure::ProtocolError, "connect", 0, connectFailed, false},
        {"RSET refused", [](ServerScript& s) { s.replies["RSET"] = "502 not implemented"; },
         SmtpFailure::Refused, "send", 502, refusedInSend, false},
        {"MAIL refused", [](ServerScript& s) { s.replies["MAIL"] = "553 sender rejected"; },
         SmtpFailure::Refused, "send", 553, refusedInSend, false},
        {"550 to RCPT", [](ServerScript& s) { s.replies["RCPT"] = "550 no such user"; },
         SmtpFailure::Refused, "send", 550, refusedInSend, false},
        {"DATA answered 451", [](ServerScript& s) { s.replies["DATA"] = "451 try later"; },
         SmtpFailure::Refused, "send", 451, refusedInSend, false},
        {"DATA answered 250", [](ServerScript& s) { s.replies["DATA"] = "250 ok?"; },
         SmtpFailure::Refused, "send", 250, refusedInSend, false},
        {"554 final reply", [](ServerScript& s) { s.replies["."] = "554 rejected as spam"; },
         SmtpFailure::Refused, "send", 554, sentAndRefused, true},
        {"silent after RCPT", [](ServerScript& s) { s.replies["RCPT"] = ""; },
         SmtpFailure::TimedOut, "send", 0, droppedInSend, false},
        {"silent final reply", [](ServerScript& s) { s.replies["."] = ""; }, SmtpFailure::TimedOut,
         "send", 0, droppedAfterBody, true},
        {"hang-up after MAIL", [](ServerScript& s) { s.replies["MAIL"] = "<close>"; },
         SmtpFailure::ConnectionLost, "send", 0, droppedInSend, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerScript script;
        c.script(script);
        ScriptedServer server(script);
        EventLog log;
        SmtpClient client(&log);
        client.options = fastOptions(server.port());
        client.options.timeouts.reply = 300ms;
        client.message = logMessage();

        const auto start = Clock::now();
        const Outcome out = sendLikeTheTool(client);
        EXPECT_LT(Clock::now() - start, 2s) << "every wait has its limit";

        EXPECT_EQ(out.failure, c.failure);
        if (c.failure) {
            EXPECT_EQ(out.stage, c.stage);
        }
        EXPECT_EQ(out.replyCode, c.replyCode);
        EXPECT_THAT(log.events, ElementsAreArray(c.events));
        EXPECT_FALSE(client.isConnected());
        const auto t = server.transcript();
        EXPECT_EQ(contains(t, "C: Rotation of Site One done"), c.bodySent);
        if (!c.failure) {
            EXPECT_TRUE(client.message.recipients.empty());
        } else {
            EXPECT_FALSE(client.message.recipients.empty()) << "kept for another try";
        }
    }
}

TEST(SmtpClient, RefusedPortAndUnknownHostFailTheConnect) {
    std::uint16_t port = 0;
    TestFd boundNotListening(boundLoopbackSocket(port)); // refuses every connection
    struct Case {
        std::string host;
        SmtpFailure failure;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", SmtpFailure::ConnectionFailed, {"hostResolved", "connectionFailed"}},
        {"nowhere.invalid", SmtpFailure::InvalidHost, {"invalidHost"}},
        {"", SmtpFailure::InvalidHost, {"invalidHost"}},
        {"127.0.0.1\r\nRSET", SmtpFailure::InvalidHost, {"invalidHost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EventLog log;
        SmtpClient client(&log);
        client.options = fastOptions(port);
        client.options.host = c.host;
        try {
            client.connect();
            ADD_FAILURE() << "connected";
        } catch (const SmtpError& e) {
            EXPECT_EQ(e.failure(), c.failure) << e.what();
        }
        EXPECT_THAT(log.events, ElementsAreArray(c.events));
        EXPECT_FALSE(client.isConnected());
    }
}

TEST(SmtpClient, ControlCharactersInTheUserIdAreRefusedBeforeConnecting) {
    ScriptedServer server({});
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.options.userId = "me\r\nRSET";
    try {
        client.connect();
        ADD_FAILURE() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.failure(), SmtpFailure::InvalidArgument);
    }
    EXPECT_THAT(log.events, ElementsAre("connectionFailed"));
}

TEST(SmtpClient, AnIncompleteOrUnsafeMessageIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        std::function<void(SmtpMessage&)> change;
        SmtpFailure failure;
        std::string event;
    };
    const std::vector<Case> cases = {
        {"no sender", [](SmtpMessage& m) { m.fromAddress = ""; }, SmtpFailure::HeaderIncomplete,
         "headerIncomplete"},
        {"blank sender", [](SmtpMessage& m) { m.fromAddress = "  "; },
         SmtpFailure::HeaderIncomplete, "headerIncomplete"},
        {"no recipient", [](SmtpMessage& m) { m.recipients.clear(); },
         SmtpFailure::HeaderIncomplete, "headerIncomplete"},
        {"empty recipient", [](SmtpMessage& m) { m.recipients = {""}; },
         SmtpFailure::HeaderIncomplete, "headerIncomplete"},
        {"angle bracket in sender", [](SmtpMessage& m) { m.fromAddress = "a@b.org>"; },
         SmtpFailure::InvalidArgument, "sendFailure"},
        {"line end in sender",
         [](SmtpMessage& m) { m.fromAddress = "a@b.org\r\nRCPT TO:<x@y.org>"; },
         SmtpFailure::InvalidArgument, "sendFailure"},
        {"line end in recipient", [](SmtpMessage& m) { m.recipients = {"x@y.org\nDATA"}; },
         SmtpFailure::InvalidArgument, "sendFailure"},
        {"tab in recipient", [](SmtpMessage& m) { m.recipients = {"x@\ty.org"}; },
         SmtpFailure::InvalidArgument, "sendFailure"},
        {"recipient without address", [](SmtpMessage& m) { m.recipients = {"Admin <>"}; },
         SmtpFailure::InvalidArgument, "sendFailure"},
        {"line end in subject", [](SmtpMessage& m) { m.subject = "Log\r\nBcc: x@y.org"; },
         SmtpFailure::InvalidArgument, "sendFailure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({});
        EventLog log;
        SmtpClient client(&log);
        client.options = fastOptions(server.port());
        client.connect();
        client.message = logMessage();
        c.change(client.message);
        try {
            client.sendMail();
            ADD_FAILURE() << "sent";
        } catch (const SmtpError& e) {
            EXPECT_EQ(e.failure(), c.failure);
        }
        EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", c.event));
        EXPECT_TRUE(client.isConnected());
        client.disconnect();
        const auto t = server.transcript();
        EXPECT_FALSE(contains(t, "C: RSET"));
        EXPECT_TRUE(contains(t, "C: QUIT"));
    }
}

TEST(SmtpClient, SendingWithoutConnectionAsksForOne) {
    ScriptedServer server({});
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    EXPECT_THROW(client.sendMail(), SmtpError) << "nobody connects";

    log.events.clear();
    log.whenConnectionRequired = [&] {
        client.connect();
        return true;
    };
    client.sendMail();
    client.disconnect();
    EXPECT_THAT(log.events, ElementsAre("connectionRequired", "hostResolved", "connected",
                                        "sendStart", "packetSent", "success", "disconnected"));
}

TEST(SmtpClient, TheWholeSendHasATimeLimitOfItsOwn) {
    ServerScript script;
    script.replies["."] = "";
    ScriptedServer server(script);
    SmtpClient client;
    client.options = fastOptions(server.port());
    client.options.timeouts.reply = 30s;
    client.options.timeouts.send = 200ms;
    client.message = logMessage();
    client.connect();
    const auto start = Clock::now();
    try {
        client.sendMail();
        ADD_FAILURE() << "sent";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.failure(), SmtpFailure::TimedOut);
    }
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.isConnected()) << "a connection out of step is dropped";
}

TEST(SmtpClient, AbortDropsAnIdleConnectionWithoutQuit) {
    ScriptedServer server({});
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.connect();
    client.abort();
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", "disconnected"));
    EXPECT_FALSE(contains(server.transcript(), "C: QUIT"));
    client.disconnect(); // nothing left to close
    client.abort();
    EXPECT_EQ(log.events.size(), 3u);
}

TEST(SmtpClient, AbortFromAnotherThreadEndsABlockedWait) {
    ServerScript script;
    script.greeting = "";
    ScriptedServer server(script);
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.options.timeouts.reply = 30s;
    std::thread aborter([&] {
        std::this_thread::sleep_for(100ms);
        client.abort();
    });
    const auto start = Clock::now();
    try {
        client.connect();
        ADD_FAILURE() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.failure(), SmtpFailure::Aborted);
    }
    aborter.join();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", "disconnected"));
}

TEST(SmtpMessageText, BodyLineEndsBecomeCrLfAndLeadingDotsAreDoubled) {
    struct Case {
        std::vector<std::string> body;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {{}, ".\r\n"},
        {{""}, "\r\n.\r\n"},
        {{"one", "two"}, "one\r\ntwo\r\n.\r\n"},
        {{"a\r\nb"}, "a\r\nb\r\n.\r\n"},
        {{"a\nb"}, "a\r\nb\r\n.\r\n"},
        {{"a\rb"}, "a\r\nb\r\n.\r\n"},
        {{"a\n\rb"}, "a\r\n\r\nb\r\n.\r\n"},
        {{"."}, "..\r\n.\r\n"},
        {{"x\n.y"}, "x\r\n..y\r\n.\r\n"},
        {{" .not first"}, " .not first\r\n.\r\n"},
    };
    const std::string head = "Mime-Version: 1.0\r\nContent-Type: text/plain;" +
                             std::string(24, ' ') + "charset=us-ascii\r\n\r\n";
    for (const auto& c : cases) {
        SmtpMessage m;
        m.body = c.body;
        EXPECT_EQ(smtpMessageText(m, ""), head + c.sent) << ::testing::PrintToString(c.body);
    }
}

TEST(SmtpMessageText, HeadersComeInOrderAndEmptyOnesAreLeftOut) {
    SmtpMessage m;
    m.fromAddress = "from@example.org";
    m.fromName = "Turnvale";
    m.recipients = {"a@example.org", " ", "B <b@example.org>"};
    EXPECT_THAT(smtpMessageText(m, ""),
                ::testing::StartsWith("From: Turnvale<from@example.org>\r\n"
                                      "To: a@example.org,B <b@example.org>\r\n"
                                      "Mime-Version: 1.0\r\n"));
    m.subject = "S";
    EXPECT_THAT(smtpMessageText(m, "M"), HasSubstr("\r\nSubject: S\r\nX-Mailer: M\r\nMime"));
}

TEST(SmtpRecipientAddress, TakesTheAddressBetweenBracketsElseAfterTheColon) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"admin@example.org", "admin@example.org"},
        {" admin@example.org ", "admin@example.org"},
        {"Admin <admin@example.org>", "admin@example.org"},
        {"SMTP:admin@example.org", "admin@example.org"},
        {"Admin: <admin@example.org>", "admin@example.org"},
        {"Admin <>", ""},
        {"Admin <admin@example.org", "Admin <admin@example.org"},
    };
    for (const auto& [typed, address] : cases)
        EXPECT_EQ(smtpRecipientAddress(typed), address) << typed;
}

TEST(ParseSmtpPort, AcceptsOnlyWholeNumbersFrom1To65535) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"25", 25},
        {" 587 ", 587},
        {"1", 1},
        {"65535", 65535},
        {"0025", 25},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"2a5", std::nullopt},
        {"-25", std::nullopt},
        {"+25", std::nullopt},
        {"25.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"2 5", std::nullopt},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(parseSmtpPort(text), port) << "'" << text << "'";
}

// aiosmtpd from Debian, printing each message it receives on its standard output.
class Aiosmtpd {
public:
    // A port the system gave us, free again for aiosmtpd once the probe closes.
    Aiosmtpd() { TestFd probe(boundLoopbackSocket(port_)); }

    void start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        output_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         "-u",
                                         "-m",
                                         "aiosmtpd",
                                         "-n",
                                         "-l",
                                         listen,
                                         "-c",
                                         "aiosmtpd.handlers.Debugging",
                                         "stdout"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start aiosmtpd");
        waitUntilListening();
    }

    ~Aiosmtpd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto until = Clock::now() + 5s;
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        if (output_ >= 0)
            ::close(output_);
    }

    std::uint16_t port() const { return port_; }

    // The next message printed, its lines without line ends.
    std::vector<std::string> nextMessage() {
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            const auto begin = printed_.find("---------- MESSAGE FOLLOWS ----------\n");
            const auto end = printed_.find("------------ END MESSAGE ------------\n");
            if (begin != std::string::npos && end != std::string::npos) {
                const std::string text = printed_.substr(begin + 38, end - begin - 38);
                printed_.erase(0, end + 38);
                return splitLines(text);
            }
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(output_, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                printed_.append(buffer, std::size_t(n));
            }
        }
        return {};
    }

private:
    static std::vector<std::string> splitLines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = text.find('\n', start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    void waitUntilListening() {
        const auto until = Clock::now() + 15s;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        while (Clock::now() < until) {
            TestFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                return;
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("aiosmtpd did not start listening");
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string printed_;
};

bool aiosmtpdInstalled() {
    return std::filesystem::exists("/usr/bin/python3") &&
           std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

TEST(SmtpClientWithAiosmtpd, TheLogArrivesWithItsHeadersAndBody) {
    ASSERT_TRUE(aiosmtpdInstalled())
        << "Debian's python3-aiosmtpd is needed: apt-get install python3-aiosmtpd";
    Aiosmtpd server;
    server.start();
    const std::string contentType =
        "Content-Type: text/plain;" + std::string(24, ' ') + "charset=us-ascii";

    for (const std::string userId : {"rotator.example.org", ""}) {
        SCOPED_TRACE("user ID '" + userId + "'");
        EventLog log;
        SmtpClient client(&log);
        client.options = fastOptions(server.port());
        client.options.userId = userId;
        client.options.timeouts.reply = 10s;
        client.message = logMessage();
        client.message.body = {"Rotation of Site One done", ".hidden entry", "", "last line"};
        const Outcome out = sendLikeTheTool(client);
        ASSERT_FALSE(out.failure) << (log.statuses.empty() ? "" : log.statuses.back());

        const auto lines = server.nextMessage();
        const std::vector<std::string> headers = {
            "From: Turnvale<turnvale@example.org>",
            "To: admin@example.org",
            "Subject: Turnvale Rotation Log for 12/12/2026 13:00:00",
            "X-Mailer: Turnvale 1.0",
            "Mime-Version: 1.0",
            contentType,
        };
        ASSERT_GE(lines.size(), headers.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), headers);
        const auto blank = std::find(lines.begin(), lines.end(), "");
        ASSERT_NE(blank, lines.end());
        EXPECT_EQ(std::vector<std::string>(blank + 1, lines.end()),
                  (std::vector<std::string>{"Rotation of Site One done", ".hidden entry", "",
                                            "last line"}));
    }
}

} // namespace
} // namespace platform
