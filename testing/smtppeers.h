#pragma once
// SMTP peers for the tests, on 127.0.0.1 only: a small scripted server in a thread, and
// Debian's aiosmtpd printing each message it receives.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace smtptest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A listening (or merely bound) TCP socket on 127.0.0.1 with a port the system chose.
inline int loopbackSocket(std::uint16_t& port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 4) != 0))
        throw std::runtime_error("cannot open 127.0.0.1:0");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on which nobody listens.
inline std::uint16_t closedPort() {
    std::uint16_t port = 0;
    Fd probe(loopbackSocket(port, false));
    return port;
}

// The server's side of the exchange: the greeting, then a reply per command verb ("." for the
// end of the message text). An empty reply is silence; "<close>" hangs up.
struct ServerScript {
    std::string greeting = "220 scripted.test ready";
    // Above zero: the greeting goes out one byte at a time with this pause between bytes.
    std::chrono::milliseconds greetingDrip{0};
    // The greeting waits for releaseGreeting(), so that a client stays connected meanwhile.
    bool holdGreeting = false;
    std::map<std::string, std::string> replies = {
        {"HELO", "250 scripted.test"}, {"RSET", "250 Reset"},           {"MAIL", "250 Sender ok"},
        {"RCPT", "250 Recipient ok"},  {"DATA", "354 End data with ."}, {".", "250 Queued"},
        {"QUIT", "221 Bye"},
    };

    // The default script with some replies changed; the key "greeting" changes the greeting.
    static ServerScript with(const std::map<std::string, std::string>& changes) {
        ServerScript script;
        for (const auto& [verb, reply] : changes) {
            if (verb == "greeting")
                script.greeting = reply;
            else
                script.replies[verb] = reply;
        }
        return script;
    }
};

// An SMTP server on 127.0.0.1 that follows a script for each connection, one after the
// other, and keeps a transcript: "C: " for each line it received, "S: " for each line it
// sent. It never waits longer than a few seconds for anything.
class ScriptedServer {
public:
    explicit ScriptedServer(ServerScript script = {})
        : script_(std::move(script)), listener_(loopbackSocket(port_, true)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        // Wakes the thread at once from its wait for the next client.
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    void releaseGreeting() { released_ = true; }

    // Waits until every client has hung up, then gives the transcript.
    std::vector<std::string> transcript() const {
        const auto until = SteadyClock::now() + 5s;
        while (!idle() && SteadyClock::now() < until)
            std::this_thread::sleep_for(5ms);
        std::lock_guard lock(mutex_);
        return transcript_;
    }

    // The lines the clients sent, without the "C: ".
    std::vector<std::string> received() const {
        std::vector<std::string> lines;
        for (const auto& line : transcript())
            if (line.rfind("C: ", 0) == 0)
                lines.push_back(line.substr(3));
        return lines;
    }

private:
    // A connection waiting to be accepted counts as busy, so the listener is asked first.
    bool idle() const {
        pollfd p{listener_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0 && !busy_;
    }

    void record(const std::string& line) {
        std::lock_guard lock(mutex_);
        transcript_.push_back(line);
    }

    bool waitReadable(int fd) {
        const auto until = SteadyClock::now() + 10s;
        while (!stop_ && SteadyClock::now() < until) {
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
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            busy_ = true;
            Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() >= 0) {
                ++connections_;
                serve(client.get());
            }
            busy_ = false;
        }
    }

    void serve(int fd) {
        while (script_.holdGreeting && !released_ && !stop_)
            std::this_thread::sleep_for(5ms);
        if (script_.greetingDrip.count() > 0) {
            record("S: " + script_.greeting);
            for (const char c : script_.greeting + "\r\n") {
                if (stop_ || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(script_.greetingDrip);
            }
        } else if (!script_.greeting.empty()) {
            send(fd, script_.greeting);
        }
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
                const auto it = script_.replies.find(verb);
                const std::string reply = it == script_.replies.end() ? "" : it->second;
                if (reply == "<close>")
                    return;
                if (!reply.empty())
                    send(fd, reply);
                inData = verb == "DATA" && reply.rfind("354", 0) == 0;
            }
        }
    }

    ServerScript script_;
    std::uint16_t port_ = 0;
    Fd listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> busy_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> transcript_;
    std::thread thread_;
};

inline bool aiosmtpdInstalled() {
    return std::filesystem::exists("/usr/bin/python3") &&
           std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

// The lines of a text, each ended by LF, without their ends.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// aiosmtpd from Debian, printing each message it receives on its standard output.
class Aiosmtpd {
public:
    Aiosmtpd() {
        port_ = closedPort();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        output_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> args = {"/usr/bin/python3",
                                         "-u",
                                         "-m",
                                         "aiosmtpd",
                                         "-n",
                                         "-l",
                                         "127.0.0.1:" + std::to_string(port_),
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
        if (rc != 0) {
            pid_ = -1;
            ::close(output_);
            throw std::runtime_error("cannot start aiosmtpd");
        }
        try {
            waitUntilListening();
        } catch (...) {
            stop();
            throw;
        }
    }

    ~Aiosmtpd() { stop(); }
    Aiosmtpd(const Aiosmtpd&) = delete;
    Aiosmtpd& operator=(const Aiosmtpd&) = delete;

    std::uint16_t port() const { return port_; }

    // Ends the server; nothing when it has ended already.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto until = SteadyClock::now() + 5s;
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (SteadyClock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        pid_ = -1;
        if (output_ >= 0)
            ::close(output_);
        output_ = -1;
    }

    // The next message printed, its lines without line ends; none after the time limit.
    std::vector<std::string> nextMessage(std::chrono::milliseconds limit = 10s) {
        static const std::string kBegin = "---------- MESSAGE FOLLOWS ----------\n";
        static const std::string kEnd = "------------ END MESSAGE ------------\n";
        const auto until = SteadyClock::now() + limit;
        while (SteadyClock::now() < until) {
            const auto begin = printed_.find(kBegin);
            const auto end = printed_.find(kEnd);
            if (begin != std::string::npos && end != std::string::npos) {
                const std::string text =
                    printed_.substr(begin + kBegin.size(), end - begin - kBegin.size());
                printed_.erase(0, end + kEnd.size());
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
    void waitUntilListening() {
        const auto until = SteadyClock::now() + 15s;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        while (SteadyClock::now() < until) {
            Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

// The body of a message that Aiosmtpd printed as Python's own e-mail package reads it: its
// transfer encoding undone and its bytes decoded by its declared charset, one entry a line.
// Empty when Python cannot read it (no charset, bytes that the charset does not hold).
inline std::vector<std::string> decodedBody(const std::vector<std::string>& message) {
    char path[] = "/tmp/smtpmessage_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    std::string text;
    for (const auto& line : message)
        text += line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    std::string decoded;
    const std::string command =
        "/usr/bin/python3 -c 'import email, sys; m = "
        "email.message_from_binary_file(open(sys.argv[1], "
        "\"rb\")); "
        "sys.stdout.buffer.write(m.get_payload(decode=True).decode(m.get_content_charset())"
        ".encode())' " +
        std::string(path);
    if (FILE* out = written ? ::popen(command.c_str(), "r") : nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            decoded.append(buffer, n);
        if (::pclose(out) != 0)
            decoded.clear();
    }
    ::unlink(path);
    return splitLines(decoded);
}

} // namespace smtptest
