// The turnvale program itself, started as cron starts it: no display, an empty environment.

#include "platform/inifile.h"
#include "rotator/core/tests/fixture.h"
#include "testing/smtppeers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rotator::testing::readFile;
using rotator::testing::writeFile;
using SteadyClock = std::chrono::steady_clock;

// A child process with its output in files; killed if still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& command, const std::string& outputStem) {
        out_ = outputStem + ".out";
        err_ = outputStem + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = command;
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char* noEnvironment[] = {nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), noEnvironment);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0)
            return false;
        if (::waitpid(pid_, &status_, WNOHANG) == 0)
            return true;
        pid_ = -1;
        return false;
    }
    // The exit status, none when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto until = SteadyClock::now() + limit;
        while (pid_ > 0) {
            const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                break;
            }
            if (SteadyClock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        if (WIFEXITED(status_))
            return WEXITSTATUS(status_);
        return 128 + WTERMSIG(status_);
    }
    void terminate() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::string out_;
    std::string err_;
};

// A data folder holding a copy of the program, two sites and their options.
class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        data = store.data();
        const fs::path program = fs::path(GALVORA_BIN_DIR) / "turnvale";
        ASSERT_TRUE(fs::exists(program)) << program;
        fs::copy_file(program, data + "turnvale");
        alpha = data + "alpha/";
        live = data + "live/";
        store.addSite({"Site_1", "Alpha", alpha, live, true, 2, 2});
        store.addSite({"Site_2", "Beta", data + "beta/", "", false, 1, 1});
        store.addRotation(alpha, 1, {{"index.html", "page 1"}, {"a.jpg", "one"}});
        store.addRotation(alpha, 2,
                          {{"index.html", "page 2"}, {"b.jpg", "two"}, {"thumbs/b_thb.jpg", "t"}});
    }

    std::vector<std::string> cronCommand(const std::vector<std::string>& extraEnv,
                                         const std::vector<std::string>& args) {
        std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                            "HOME=" + data};
        command.insert(command.end(), extraEnv.begin(), extraEnv.end());
        command.insert(command.end(), {"timeout", "60", data + "turnvale"});
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    std::string position(const std::string& key) {
        return platform::IniFile(store.siteFile(key))
            .readString("General", "CurrentRotationPosition", "");
    }

    rotator::testing::Store store;
    std::string data, alpha, live;
};

// The log's date and time, whatever they were.
std::string withoutDates(const std::string& text) {
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, date, "<date>");
}

TEST_F(DataFolder, ACronRunRotatesMailsAndSavesTheLogAndPrintsNothing) {
    ASSERT_TRUE(smtptest::aiosmtpdInstalled()) << "apt-get install python3-aiosmtpd";
    smtptest::Aiosmtpd server;
    writeFile(data + "options.ini",
              "[Options]\r\nDefaultJPEGCompression=80\r\nMailFrom=turnvale@example.org\r\n"
              "MailTo=admin@example.org\r\nMailUserID=\r\nMailPort=" +
                  std::to_string(server.port()) + "\r\nMailHost=127.0.0.1\r\nLogFileName=" + data +
                  "log.txt\r\nLogOnlyErrors=False\r\nLogging=True\r\nEmailLog=True\r\n"
                  "CreateBackups=False\r\nEmailOnlyErrors=True\r\n");
    const std::string optionsBefore = readFile(data + "options.ini");

    Child run(cronCommand({}, {"/ROTATE"}), data + "run");
    ASSERT_TRUE(run.started());
    const auto status = run.wait(90s);
    ASSERT_TRUE(status.has_value()) << "the run ends in time";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(run.out(), "");

    EXPECT_EQ(readFile(live + "index.html"), "page 2");
    EXPECT_EQ(readFile(live + "b.jpg"), "two");
    EXPECT_EQ(readFile(live + "thumbs/b_thb.jpg"), "t");
    EXPECT_FALSE(fs::exists(live + "a.jpg"));
    EXPECT_EQ(position("Site_1"), "3");
    EXPECT_EQ(position("Site_2"), "1");

    const std::string log = readFile(data + "log.txt");
    EXPECT_EQ(withoutDates(log),
              "* <date> - Alpha sucessfully updated to rotation 2\r\n"
              "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");

    // An error was logged, so the mail went out although only errors are mailed.
    const auto mail = server.nextMessage();
    ASSERT_FALSE(mail.empty()) << "no mail arrived";
    EXPECT_EQ(mail[0], "From: Turnvale<turnvale@example.org>");
    EXPECT_EQ(mail[1], "To: admin@example.org");
    EXPECT_EQ(withoutDates(mail[2]), "Subject: Turnvale Rotation Log for <date>");
    const auto blank = std::find(mail.begin(), mail.end(), "");
    ASSERT_NE(blank, mail.end());
    std::string body;
    for (auto it = blank + 1; it != mail.end(); ++it)
        body += *it + "\r\n";
    EXPECT_EQ(body, log) << "the mail carries the saved log";

    EXPECT_EQ(readFile(data + "options.ini"), optionsBefore) << "options.ini is not written";
}

TEST_F(DataFolder, AnInteractiveStartWithoutDisplaySaysSoAndEndsWithStatusTwo) {
    Child run(cronCommand({}, {}), data + "run");
    ASSERT_TRUE(run.started());
    const auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_NE(run.err().find("no display"), std::string::npos) << run.err();
    EXPECT_FALSE(fs::exists(data + "options.ini"));
}

// A private runtime folder, so that these instances meet only each other.
class RuntimeFolder {
public:
    RuntimeFolder() {
        std::string pattern = (fs::temp_directory_path() / "tvrt-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~RuntimeFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    const std::string& path() const { return path_; }

    bool hasSocket() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(path_, ec))
            if (entry.is_socket())
                return true;
        return false;
    }

private:
    std::string path_;
};

TEST_F(DataFolder, ARotateStartWhileTheToolIsOpenHandsOverAndRotatesNothing) {
    RuntimeFolder runtime;
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                          "QT_QPA_PLATFORM=offscreen"};
    Child first(cronCommand(env, {}), data + "first");
    ASSERT_TRUE(first.started());
    const auto until = SteadyClock::now() + 20s;
    while (!runtime.hasSocket() && first.running() && SteadyClock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(runtime.hasSocket()) << "the first instance listens: " << first.err();

    Child second(cronCommand(env, {"/ROTATE"}), data + "second");
    const auto status = second.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(second.err().find("nothing was rotated"), std::string::npos) << second.err();

    EXPECT_FALSE(fs::exists(live)) << "nothing was copied";
    EXPECT_EQ(position("Site_1"), "2");
    EXPECT_FALSE(fs::exists(data + "log.txt"));
    EXPECT_TRUE(first.running()) << "the open tool stays open";
    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

} // namespace
