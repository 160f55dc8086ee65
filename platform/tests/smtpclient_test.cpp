/*
 * Tests SmtpClient and its helpers smtpMessageText, smtpRecipientAddress and parseSmtpPort. Most
 * tests run the client against a ScriptedServer on the loopback. Its ServerScript sets the
 * greeting and a reply per command, and its transcript lists every line prefixed "S:" or "C:". An
 * EventLog records the client's callbacks in order. sendLikeTheTool drives connect, sendMail and
 * disconnect in turn and records where an SmtpError stopped it. The last tests send through a
 * local aiosmtpd server and check what actually arrives and how it decodes.
 */
#include "platform/smtpclient.h"

#include "testing/smtppeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using smtptest::Aiosmtpd;
using smtptest::aiosmtpdInstalled;
using smtptest::ScriptedServer;
using smtptest::ServerScript;

// Every event but the status reports, by name, in order.
struct EventLog : SmtpEvents {
    // Event names in the order the client raised them; status texts go to statuses instead, so
    // these lists never depend on status wording.
    std::vector<std::string> events;
    std::vector<std::string> statuses;
    // Every progress report as (sent, total); only the first adds "packetSent" to events, so the
    // expected sequences hold however many packets a message takes.
    std::vector<std::pair<std::size_t, std::size_t>> packets;
    // Answers onConnectionRequired; left empty, the answer is false.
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

// The second body line starts with a dot, so even the default message exercises dot doubling.
SmtpMessage logMessage() {
    SmtpMessage m;
    m.fromAddress = "turnvale@example.org";
    m.fromName = "Turnvale";
    m.recipients = {"admin@example.org"};
    m.subject = "Turnvale Rotation Log for 12/12/2026 13:00:00";
    m.body = {"Rotation of Site One done", ".hidden entry"};
    return m;
}

// A loopback host and limits of a few seconds, so a case that waits for a limit still ends
// quickly. userId is the name sent after HELO, and mailer becomes the X-Mailer header.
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
    // Empty when all three calls went through.
    std::optional<SmtpFailure> failure;
    // The call that threw, "connect" or "send"; set back to empty once sendMail returns.
    std::string stage;
    // Copied from the SmtpError; it is 0 in the cases below where no reply code applies.
    int replyCode = 0;
};

// The stage is set before each call, so the catch can tell which one threw. disconnect runs after
// success and failure alike, and only SmtpError is caught.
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

// The transcript pins every line: RSET before MAIL, the display name dropped from RCPT but kept in
// To, and no blank between sender name and bracket. In the body, a leading dot is doubled and an
// empty entry stays an empty line. CR LF, a lone CR and a lone LF inside one entry each break the
// line, so "a\r\nb\rc\nd" becomes four lines.
TEST(SmtpClient, NormalSendFollowsTheExactExchange) {
    ScriptedServer server;
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    client.message.recipients = {"Administrator <admin@example.org>"};
    client.message.body = {"first", ".dot first", "", "a\r\nb\rc\nd", "."};

    client.connect();
    client.sendMail();
    client.disconnect();

    // The Content-Type header carries 24 blanks between its two parts.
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
                            "C: Content-Type: text/plain;" + gap + "charset=utf-8",
                            "C: Content-Transfer-Encoding: quoted-printable", "C: ", "C: first",
                            "C: ..dot first", "C: ", "C: a", "C: b", "C: c", "C: d", "C: ..",
                            "C: .", "S: 250 Queued", "C: QUIT", "S: 221 Bye"));
    // Only the first progress report shows up here, between sendStart and success.
    EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", "sendStart", "packetSent",
                                        "success", "disconnected"));
    ASSERT_FALSE(log.packets.empty());
    EXPECT_EQ(log.packets.back().first, log.packets.back().second);
    // A success clears the message, sender and recipients alike.
    EXPECT_TRUE(client.message.recipients.empty()) << "the message is cleared after a success";
    EXPECT_TRUE(client.message.fromAddress.empty());
    EXPECT_FALSE(client.isConnected());
}

TEST(SmtpClient, EmptyUserIdSaysTheLocalHostNameInHelo) {
    ScriptedServer server;
    SmtpClient client;
    client.options = fastOptions(server.port());
    // With no user ID, the client names the local host after HELO instead.
    client.options.userId = "";
    client.connect();
    client.disconnect();

    char name[256] = {};
    // The buffer is zero-filled and one byte less is passed, so the name stays NUL-terminated even
    // if gethostname cuts it short.
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    ASSERT_NE(name[0], '\0');
    EXPECT_TRUE(contains(server.transcript(), std::string("C: HELO ") + name));
}

TEST(SmtpClient, ProgressClimbsToTheTotalOfALargeMessage) {
    ScriptedServer server;
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    // 2000 lines of about 50 bytes make a message large enough to need several progress reports.
    client.message.body.assign(2000, "Rotation 7 of Site One published to /var/www/live");
    client.connect();
    client.sendMail();
    client.disconnect();

    ASSERT_GT(log.packets.size(), 1u);
    const std::size_t total = log.packets.front().second;
    // Each report has sent more than the one before, the total never changes, and the last report
    // equals the total.
    for (std::size_t i = 1; i < log.packets.size(); ++i) {
        EXPECT_GT(log.packets[i].first, log.packets[i - 1].first);
        EXPECT_EQ(log.packets[i].second, total);
    }
    EXPECT_EQ(log.packets.back().first, total);
    const auto t = server.transcript();
    // Every one of the 2000 lines must reach the server.
    EXPECT_EQ(
        std::count(t.begin(), t.end(), "C: Rotation 7 of Site One published to /var/www/live"),
        2000);
}

// One scripted server misbehaviour and the outcome it must cause.
struct RefusalCase {
    std::string name;
    // Changes a default ServerScript before the server starts.
    std::function<void(ServerScript&)> script;
    // Empty for the cases that must succeed.
    std::optional<SmtpFailure> failure;
    std::string stage;
    int replyCode;
    // The expected event names, compared in order.
    std::vector<std::string> events;
    // Whether the first body line appears in the server's transcript.
    bool bodySent;
};

// A refusal that comes with a code keeps the connection, so sendFailure comes before the
// disconnect made by sendLikeTheTool. A failed connect reports disconnected before
// connectionFailed. Multi-line replies use "code-" on every line but the last. A greeting with no
// code, or one whose lines change code, is a protocol error with reply code 0.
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
    // DATA must be answered 354, so even 250 counts as a refusal. An empty reply keeps the server
    // silent, and "<close>" is used by the case where it hangs up after MAIL.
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
        // A 300ms reply limit makes the silent cases time out well inside the 2s bound checked
        // below.
        client.options.timeouts.reply = 300ms;
        client.message = logMessage();

        const auto start = Clock::now();
        const Outcome out = sendLikeTheTool(client);
        EXPECT_LT(Clock::now() - start, 2s) << "every wait has its limit";

        EXPECT_EQ(out.failure, c.failure);
        // The stage only matters on failure, since a success leaves it empty.
        if (c.failure) {
            EXPECT_EQ(out.stage, c.stage);
        }
        EXPECT_EQ(out.replyCode, c.replyCode);
        EXPECT_THAT(log.events, ElementsAreArray(c.events));
        EXPECT_FALSE(client.isConnected());
        const auto t = server.transcript();
        EXPECT_EQ(contains(t, "C: Rotation of Site One done"), c.bodySent);
        // On failure the message is kept, so the same mail can be sent again.
        if (!c.failure) {
            EXPECT_TRUE(client.message.recipients.empty());
        } else {
            EXPECT_FALSE(client.message.recipients.empty()) << "kept for another try";
        }
    }
}

// Each bad host fails at its own point. A refused port fails after the name resolved. An
// unresolvable .invalid name, an empty name and a name holding CR LF report invalidHost without a
// hostResolved event.
TEST(SmtpClient, RefusedPortAndUnknownHostFailTheConnect) {
    std::uint16_t port = 0;
    // Held for the whole loop, so the port stays bound while every case tries it.
    smtptest::Fd boundNotListening(
        smtptest::loopbackSocket(port, false)); // refuses every connection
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

// Only connectionFailed is raised, with no hostResolved before it, so the user ID is checked
// before the host is even resolved.
TEST(SmtpClient, ControlCharactersInTheUserIdAreRefusedBeforeConnecting) {
    ScriptedServer server;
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

// The client connects before the message is spoiled, so each refusal is shown to come before RSET
// is sent. Missing or blank parts give HeaderIncomplete. A stray bracket, control characters or a
// recipient with no address give InvalidArgument. Neither raises sendStart, and the connection
// stays usable for QUIT.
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
        ScriptedServer server;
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

// With no connection, sendMail asks through onConnectionRequired; the empty callback answers
// false, so it throws. The second time, the callback connects and answers true, and the send goes
// on over that new connection.
TEST(SmtpClient, SendingWithoutConnectionAsksForOne) {
    ScriptedServer server;
    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.message = logMessage();
    EXPECT_THROW(client.sendMail(), SmtpError) << "nobody connects";

    // The first try's events are cleared, so the list shows only the second try.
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
    // The server never answers the final dot and the reply limit is 30s, so only the 200ms send
    // limit can end the wait.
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

// A server that sends its replies a byte at a time gets no more time than one that is silent:
// the reply limit holds for the whole reply, and the exchange limit for the whole connection.
TEST(SmtpClient, SlowServersAreBoundByTheReplyAndExchangeLimits) {
    struct Case {
        const char* name;
        // Pause between the greeting's bytes; 0ms sends the greeting at once.
        std::chrono::milliseconds drip;
        // Limit for one whole reply, however its bytes arrive.
        std::chrono::milliseconds reply;
        // Limit for everything on one connection.
        std::chrono::milliseconds exchange;
        bool silentEnd; // the server never answers the message's final "."
        std::string stage;
    } cases[] = {
        {"greeting dripped past the reply limit", 50ms, 400ms, 30s, false, "connect"},
        {"greeting dripped past the exchange limit", 50ms, 30s, 600ms, false, "connect"},
        {"send past the exchange limit", 0ms, 30s, 600ms, true, "send"},
    };
    // The greeting is 4 + 36 = 40 bytes; dripped at 50ms each, it takes about 2000ms. The first
    // case must stop at the 400ms reply limit although bytes keep arriving, and the second at the
    // 600ms exchange limit. The third gets its greeting at once and must stop during send at the
    // exchange limit, since send and reply each allow 30s.
    for (const Case& c : cases) {
        ServerScript script;
        // Dripped, this greeting takes about two seconds.
        script.greeting = "220 " + std::string(36, 's');
        script.greetingDrip = c.drip;
        if (c.silentEnd)
            script.replies["."] = "";
        ScriptedServer server(script);
        SmtpClient client;
        client.options = fastOptions(server.port());
        client.options.timeouts.reply = c.reply;
        client.options.timeouts.send = 30s;
        client.options.timeouts.exchange = c.exchange;
        client.message = logMessage();

        const auto start = Clock::now();
        const Outcome out = sendLikeTheTool(client);
        // 1500ms is less than the dripped greeting's two seconds, so the greeting cannot simply be
        // waited out.
        EXPECT_LT(Clock::now() - start, 1500ms) << c.name;
        EXPECT_EQ(out.failure, SmtpFailure::TimedOut) << c.name;
        EXPECT_EQ(out.stage, c.stage) << c.name;
    }
}

// abort closes without QUIT and raises disconnected once. The later disconnect and abort find
// nothing open, so they add no events.
TEST(SmtpClient, AbortDropsAnIdleConnectionWithoutQuit) {
    ScriptedServer server;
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

// The greeting never comes and the reply limit is 30s, so only the abort from the other thread,
// after 100ms, can end connect. It must give Aborted, with no connectionFailed event, unlike a
// failed connect.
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
    // Joined before the checks so the other thread has finished with client.
    aborter.join();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(client.isConnected());
    EXPECT_THAT(log.events, ElementsAre("hostResolved", "connected", "disconnected"));
}

// The second argument is the mailer; with it and every header field empty, only the MIME headers
// come before the body. An empty body sends just the closing dot. A dot is doubled only at the
// start of a line, including a line begun by a break inside an entry. "a\n\rb" holds two breaks
// with an empty line between them.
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
                             std::string(24, ' ') +
                             "charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (const auto& c : cases) {
        SmtpMessage m;
        m.body = c.body;
        EXPECT_EQ(smtpMessageText(m, ""), head + c.sent) << ::testing::PrintToString(c.body);
    }
}

// The body lines sent for one line of text, between the headers and the closing ".".
std::vector<std::string> sentBodyLines(const std::string& text) {
    SmtpMessage m;
    m.body = {text};
    const std::string sent = smtpMessageText(m, "");
    std::vector<std::string> lines;
    std::size_t start = sent.find("\r\n\r\n") + 4;
    for (std::size_t end; (end = sent.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(sent.substr(start, end - start));
    lines.pop_back(); // "."
    return lines;
}

// Whatever a log line holds, the mail carries it as short 7-bit lines that decode to it:
// UTF-8 kept, ill-formed UTF-8 as U+FFFD (=EF=BF=BD), control bytes in caret notation.
TEST(SmtpMessageText, EveryLineIsShortSevenBitQuotedPrintable) {
    const std::string x74(74, 'x'), x75(75, 'x');
    const std::string fffd = "=EF=BF=BD";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"ASCII as it is",
         "Rotation 2 of Site One published",
         {"Rotation 2 of Site One published"}},
        {"UTF-8 site name", "Été – Fotos", {"=C3=89t=C3=A9 =E2=80=93 Fotos"}},
        {"equals sign", "a=b", {"a=3Db"}},
        {"blank and tab inside and at the end", "a b\tc ", {"a b\tc=20"}},
        {"tab at the end", "end\t", {"end=09"}},
        {"NUL", std::string("a\0b", 3), {"a^@b"}},
        {"escape and DEL", "\x1b[31mred\x7f", {"^[[31mred^?"}},
        {"stray byte",
         "a\xff"
         "b",
         {"a" + fffd + "b"}},
        {"cut sequence at the end", "a\xE2\x80", {"a" + fffd}},
        {"overlong form", "\xC0\xAF", {fffd + fffd}},
        {"surrogate", "\xED\xA0\x80", {fffd + fffd + fffd}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {fffd + fffd + fffd + fffd}},
        {"four-byte character", "\xF0\x9F\x93\xB7", {"=F0=9F=93=B7"}},
        {"long line broken softly",
         std::string(200, 'x'),
         {x75 + "=", x75 + "=", std::string(50, 'x')}},
        {"no escape split by a break", x74 + "é", {x74 + "=", "=C3=A9"}},
        {"leading dot doubled", ".hidden", {"..hidden"}},
        {"dot after a soft break doubled", x75 + ".y", {x75 + "=", "..y"}},
        {"empty line", "", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentBodyLines(c.text), c.sent) << c.name;

    // Every byte value twice over, and 2000 plain bytes, test the limits on inputs that no case
    // above lists.
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(char(i));
    for (const std::string& text : {std::string(2000, 'y'), everyByte + everyByte}) {
        for (const auto& line : sentBodyLines(text)) {
            EXPECT_LE(line.size(), 77u) << line; // 76 and a doubled dot
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) {
                return ch == '\t' || (ch >= 0x20 && ch < 0x7f);
            })) << line;
        }
    }
}

TEST(SmtpMessageText, HeadersComeInOrderAndEmptyOnesAreLeftOut) {
    // From joins name and bracketed address without a blank, and To joins the recipients with
    // commas, leaving out the blank one. With no subject and no mailer, their headers are absent,
    // so Mime-Version follows To directly.
    SmtpMessage m;
    m.fromAddress = "from@example.org";
    m.fromName = "Turnvale";
    m.recipients = {"a@example.org", " ", "B <b@example.org>"};
    EXPECT_THAT(smtpMessageText(m, ""),
                ::testing::StartsWith("From: Turnvale<from@example.org>\r\n"
                                      "To: a@example.org,B <b@example.org>\r\n"
                                      "Mime-Version: 1.0\r\n"));
    // Once set, Subject and X-Mailer appear in that order between To and Mime-Version.
    m.subject = "S";
    EXPECT_THAT(smtpMessageText(m, "M"), HasSubstr("\r\nSubject: S\r\nX-Mailer: M\r\nMime"));
}

TEST(SmtpRecipientAddress, TakesTheAddressBetweenBracketsElseAfterTheColon) {
    // Blanks are trimmed, and brackets win over a colon, as "Admin: <...>" shows. "Admin <>" gives
    // an empty address, and an unclosed bracket leaves the text whole.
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
    // Blanks around the number and leading zeros are accepted. Signs, inner blanks, decimals, 0,
    // 65536 and a number far past any integer width are refused.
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

TEST(SmtpClientWithAiosmtpd, TheLogArrivesWithItsHeadersAndBody) {
    // The test fails rather than skips when aiosmtpd is missing. It runs once with a user ID and
    // once without. It checks that the first seven received lines are the headers in order, and
    // that after the first empty line the body comes back as written, with the doubled dot undone
    // by the server.
    ASSERT_TRUE(aiosmtpdInstalled())
        << "Debian's python3-aiosmtpd is needed: apt-get install python3-aiosmtpd";
    Aiosmtpd server;
    const std::string contentType =
        "Content-Type: text/plain;" + std::string(24, ' ') + "charset=utf-8";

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
        // On failure, the last status text is printed as the reason.
        ASSERT_FALSE(out.failure) << (log.statuses.empty() ? "" : log.statuses.back());

        const auto lines = server.nextMessage();
        const std::vector<std::string> headers = {
            "From: Turnvale<turnvale@example.org>",
            "To: admin@example.org",
            "Subject: Turnvale Rotation Log for 12/12/2026 13:00:00",
            "X-Mailer: Turnvale 1.0",
            "Mime-Version: 1.0",
            contentType,
            "Content-Transfer-Encoding: quoted-printable",
        };
        ASSERT_GE(lines.size(), headers.size());
        // 7 is the number of headers listed above.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), headers);
        const auto blank = std::find(lines.begin(), lines.end(), "");
        ASSERT_NE(blank, lines.end());
        EXPECT_EQ(std::vector<std::string>(blank + 1, lines.end()),
                  (std::vector<std::string>{"Rotation of Site One done", ".hidden entry", "",
                                            "last line"}));
    }
}

// A standard server refuses lines over 998 octets and a reader shows what the charset says:
// a long line, non-ASCII site names and a NUL arrive and decode to the text that was logged.
TEST(SmtpClientWithAiosmtpd, AnyLogTextArrivesAndDecodesAsWritten) {
    ASSERT_TRUE(aiosmtpdInstalled())
        << "Debian's python3-aiosmtpd is needed: apt-get install python3-aiosmtpd";
    Aiosmtpd server;
    // The 2000-byte line must arrive split into lines of at most 998 bytes and still decode whole.
    // A NUL comes back as ^@, a stray 0xFF as U+FFFD, and the trailing blank survives.
    std::string longLine = "! 2026-12-12 13:00:00 - Error copying /srv/";
    while (longLine.size() < 2000)
        longLine += "Été – Fotos/Rotation_2/";
    longLine.resize(2000);
    const std::vector<std::string> body = {
        longLine,
        "* 2026-12-12 13:00:00 - Été – Fotos sucessfully updated to rotation 2",
        std::string("a NUL \0 here", 12),
        "\xff not UTF-8",
        ".hidden",
        "trailing blank ",
    };
    const std::vector<std::string> shown = {
        longLine,        "* 2026-12-12 13:00:00 - Été – Fotos sucessfully updated to rotation 2",
        "a NUL ^@ here", "\xEF\xBF\xBD not UTF-8",
        ".hidden",       "trailing blank ",
    };

    EventLog log;
    SmtpClient client(&log);
    client.options = fastOptions(server.port());
    client.options.timeouts.reply = 10s;
    client.message = logMessage();
    client.message.body = body;
    const Outcome out = sendLikeTheTool(client);
    ASSERT_FALSE(out.failure) << (log.statuses.empty() ? "" : log.statuses.back());

    const auto lines = server.nextMessage();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 998u);
    // The comparison is against whole logged lines, so the soft breaks and escapes in the received
    // lines have to decode back into them.
    EXPECT_EQ(smtptest::decodedBody(lines), shown);
}

} // namespace
} // namespace platform
