// The turnvale program itself, started as cron starts it: no display, an empty environment.

#include "components/oneinstance.h"
#include "gallery/core/buildrecord.h"
#include "gallery/core/sitepanel.h"
#include "platform/filelock.h"
#include "platform/inifile.h"
#include "rotator/core/rotationengine.h"
#include "rotator/core/tests/fixture.h"
#include "testing/oddfiles.h"
#include "testing/smtppeers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rotator::testing::readFile;
using rotator::testing::writeFile;
using SteadyClock = std::chrono::steady_clock;

// A child process with its output in files; killed if still running at the end. inherited,
// when given, is its descriptor 5.
class Child {
public:
    Child(const std::vector<std::string>& command, const std::string& outputStem,
          int inherited = -1) {
        out_ = outputStem + ".out";
        err_ = outputStem + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inherited >= 0)
            posix_spawn_file_actions_adddup2(&actions, inherited, 5);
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
    void terminate() { signal(SIGTERM); }
    void signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::string out_;
    std::string err_;
};

// The log's date and time, whatever they were.
std::string withoutDates(const std::string& text) {
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(text, date, "<date>");
}

// A data folder holding a copy of the program, two sites and their options.
class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        data = store.data();
        const fs::path program = fs::path(GALVORA_BIN_DIR) / "turnvale";
        ASSERT_TRUE(fs::exists(program)) << program;
        fs::copy_file(program, data + "turnvale");
        alpha = store.places() + "alpha/";
        live = store.places() + "live/";
        store.addSite({"Site_1", "Alpha", alpha, live, true, 2, 2});
        store.addSite({"Site_2", "Beta", store.places() + "beta/", "", false, 1, 1});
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

    // Of two runs started together, one rotated Alpha to rotation 2 and logged it.
    void expectAdvancedOnce() {
        EXPECT_EQ(position("Site_1"), "3") << "the site advanced once";
        EXPECT_EQ(readFile(live + "index.html"), "page 2");
        EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
                  "* <date> - Alpha sucessfully updated to rotation 2\r\n"
                  "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
    }

    struct Run {
        int status;
        std::string err;
    };
    // One unattended run as cron starts it.
    Run runRotate(const std::vector<std::string>& env = {}) {
        Child run(cronCommand(env, {"/ROTATE"}), data + "run");
        const auto status = run.wait(60s);
        return {status.value_or(-1), run.err()};
    }

    rotator::testing::Store store;
    std::string data, alpha, live;
};

TEST_F(DataFolder, ACronRunRotatesMailsAndSavesTheLogAndPrintsNothing) {
    ASSERT_TRUE(smtptest::aiosmtpdInstalled()) << "apt-get install python3-aiosmtpd";
    smtptest::Aiosmtpd server;
    writeFile(data + "options.ini",
              "[Options]\r\nUseRotations=True\r\nDefaultJPEGCompression=80\r\n"
              "MailFrom=turnvale@example.org\r\n"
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
    for (const auto& line : smtptest::decodedBody(mail))
        body += line + "\r\n";
    EXPECT_EQ(body, log) << "the mail carries the saved log";

    EXPECT_EQ(readFile(data + "options.ini"), optionsBefore) << "options.ini is not written";
}

// Galvora set to "Each Site has only a single version" shows no rotation of Alpha, which is
// marked for rotation and has two built ones: cron puts none of them online and says why.
TEST_F(DataFolder, ACronRunOverSingleVersionSitesPublishesNothingAndSaysWhy) {
    writeFile(data + "options.ini", "[Options]\r\nUseRotations=False\r\nLogFileName=" + data +
                                        "log.txt\r\nLogOnlyErrors=True\r\nLogging=True\r\n");
    const Run run = runRotate();
    EXPECT_EQ(run.status, 0) << "the user's own setting is no failure";
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(position("Site_1"), "2");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "! <date> - Galvora's options say \"Each Site has only a single version\", so no "
              "site is rotated!\r\n");

    gallery::TSiteRecord alphaSite;
    ASSERT_TRUE(gallery::readSiteRecord(data, "Site_1", alphaSite));
    ASSERT_TRUE(alphaSite.AutoRotate);
    const gallery::SiteStatus galvoraShows =
        gallery::siteStatus(alphaSite, gallery::loadProgramOptions(data).UseRotations);
    EXPECT_EQ(galvoraShows.rotationCount, "N/A");
    EXPECT_EQ(galvoraShows.autoRotate, "No");
    EXPECT_EQ(galvoraShows.currentRotation, "") << "no rotation to copy next";
}

TEST_F(DataFolder, AnInteractiveStartWithoutDisplaySaysSoAndEndsWithStatusTwo) {
    const std::string optionsBefore = readFile(data + "options.ini");
    Child run(cronCommand({}, {}), data + "run");
    ASSERT_TRUE(run.started());
    const auto status = run.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_NE(run.err().find("no display"), std::string::npos) << run.err();
    EXPECT_EQ(readFile(data + "options.ini"), optionsBefore);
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

private:
    std::string path_;
};

// An open Turnvale listens on a socket beside its program file.
bool hasSocket(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_socket())
            return true;
    return false;
}

// The open window has a session's environment; the run has cron's (no runtime folder, no
// display, another home) or the same one. Either way it rotates nothing.
TEST_F(DataFolder, ARotateStartWhileTheToolIsOpenHandsOverAndRotatesNothing) {
    RuntimeFolder runtime;
    RuntimeFolder cronHome;
    const std::vector<std::string> session = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                              "QT_QPA_PLATFORM=offscreen"};
    Child first(cronCommand(session, {}), data + "first");
    ASSERT_TRUE(first.started());
    const auto until = SteadyClock::now() + 20s;
    while (!hasSocket(data) && first.running() && SteadyClock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hasSocket(data)) << "the first instance listens: " << first.err();

    struct Case {
        const char* name;
        std::vector<std::string> command;
    } cases[] = {
        {"the same session", cronCommand(session, {"/ROTATE"})},
        {"cron's environment",
         {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + cronHome.path(), "SHELL=/bin/sh",
          "LOGNAME=nobody", data + "turnvale", "/ROTATE"}},
    };
    for (const Case& c : cases) {
        Child second(c.command, data + "second");
        const auto status = second.wait(30s);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, 1) << c.name;
        EXPECT_EQ(second.err(), "turnvale: another Turnvale is running; nothing was rotated\n")
            << c.name;
        EXPECT_FALSE(fs::exists(live)) << c.name << ": nothing was copied";
        EXPECT_EQ(position("Site_1"), "2") << c.name;
        EXPECT_FALSE(fs::exists(data + "log.txt")) << c.name;
        EXPECT_TRUE(first.running()) << c.name << ": the open tool stays open";
    }
    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

// Turnvale keeps no descriptor it was started with beyond the standard three: the write end of
// a pipe handed to it is closed while it still runs.
TEST_F(DataFolder, ARunClosesTheDescriptorsItWasStartedWith) {
    RuntimeFolder runtime;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Child open({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + data,
                "XDG_RUNTIME_DIR=" + runtime.path(), "QT_QPA_PLATFORM=offscreen",
                data + "turnvale"},
               data + "open", pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(open.started());
    pollfd ready{pipeFds[0], POLLIN, 0};
    char byte = 0;
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the pipe's last writer has closed it";
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 0);
    EXPECT_TRUE(open.running());
    ::close(pipeFds[0]);
    open.terminate();
    EXPECT_TRUE(open.wait(10s).has_value());
}

// An open Turnvale that does not answer (stopped here) is still another instance: the run
// that waited for it and then took over rotates nothing.
TEST_F(DataFolder, ARotateStartThatWaitedForAnUnansweringToolRotatesNothing) {
    RuntimeFolder runtime;
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                          "QT_QPA_PLATFORM=offscreen"};
    // Without the time limit around it, so that the signal reaches the program itself.
    std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + data};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(data + "turnvale");
    Child first(command, data + "first");
    ASSERT_TRUE(first.started());
    const auto until = SteadyClock::now() + 20s;
    while (!hasSocket(data) && first.running() && SteadyClock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hasSocket(data)) << "the first instance listens: " << first.err();
    first.signal(SIGSTOP);

    Child second(cronCommand(env, {"/ROTATE"}), data + "second");
    const auto status = second.wait(40s);
    first.signal(SIGCONT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(second.err().find("nothing was rotated"), std::string::npos) << second.err();
    EXPECT_FALSE(fs::exists(live)) << "nothing was copied";
    EXPECT_EQ(position("Site_1"), "2");
    first.terminate();
    EXPECT_TRUE(first.wait(10s).has_value());
}

// Waits until done() holds, polling; false when it did not within limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = 20ms) {
    const auto until = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > until)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// Options that save the log with every line and, with a port, mail it after every run.
std::string optionsText(const std::string& data, std::optional<std::uint16_t> mailPort) {
    std::string text = std::string(rotator::testing::kRotationsOn) + "LogFileName=" + data +
                       "log.txt\r\nLogOnlyErrors=False\r\nLogging=True\r\nCreateBackups=False\r\n";
    if (mailPort)
        text += "MailFrom=turnvale@example.org\r\nMailTo=admin@example.org\r\nMailPort=" +
                std::to_string(*mailPort) +
                "\r\nMailHost=127.0.0.1\r\nEmailLog=True\r\nEmailOnlyErrors=False\r\n";
    return text;
}

// Every entry of the live folder, relative, that is one of Turnvale's temporary files.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : rotator::testing::tree(folder))
        if (name.find(".turnvale-") != std::string::npos)
            found.push_back(name);
    return found;
}

// Two unattended runs of one data folder: the first is kept busy inside its rotation (its mail
// server holds back its greeting) until the second has ended. Exactly one of them rotates.
class TwoRuns : public DataFolder {
protected:
    void runTwo(std::chrono::milliseconds stagger, const std::vector<std::string>& firstEnv,
                const std::vector<std::string>& secondEnv) {
        smtptest::ServerScript script;
        script.holdGreeting = true;
        smtptest::ScriptedServer server(script);
        writeFile(data + "options.ini", optionsText(data, server.port()));

        Child first(cronCommand(firstEnv, {"/ROTATE"}), data + "first");
        std::this_thread::sleep_for(stagger);
        Child second(cronCommand(secondEnv, {"/ROTATE"}), data + "second");
        ASSERT_TRUE(first.started() && second.started());

        // One of them ends while the other waits for its mail server.
        ASSERT_TRUE(waitUntil([&] { return !first.running() || !second.running(); }, 60s));
        EXPECT_TRUE(first.running() || second.running()) << "one run is still in its rotation";
        EXPECT_TRUE(waitUntil([&] { return server.connections() > 0; }, 60s));
        server.releaseGreeting();
        const auto firstStatus = first.wait(60s);
        const auto secondStatus = second.wait(60s);
        ASSERT_TRUE(firstStatus && secondStatus);
        EXPECT_EQ(*firstStatus + *secondStatus, 1) << "one run rotates, the other fails";
        EXPECT_EQ(server.connections(), 1) << "only the rotating run mails";
        const Child& loser = *firstStatus == 0 ? second : first;
        EXPECT_NE(loser.err().find("nothing was rotated"), std::string::npos) << loser.err();

        expectAdvancedOnce();
        EXPECT_EQ(rotator::testing::tree(live),
                  (std::vector<std::string>{"b.jpg", "index.html", "thumbs/", "thumbs/b_thb.jpg"}));
    }
};

TEST_F(TwoRuns, StartedTogetherTheSiteAdvancesOnce) {
    RuntimeFolder runtime;
    runTwo(0ms, {"XDG_RUNTIME_DIR=" + runtime.path()}, {"XDG_RUNTIME_DIR=" + runtime.path()});
}

TEST_F(TwoRuns, StartedHalfASecondApartTheSiteAdvancesOnce) {
    RuntimeFolder runtime;
    runTwo(500ms, {"XDG_RUNTIME_DIR=" + runtime.path()}, {"XDG_RUNTIME_DIR=" + runtime.path()});
}

// A terminal's run has a runtime folder, cron's has none: they never meet there, only at the
// rotation lock of the data folder.
TEST_F(TwoRuns, WithDifferentRuntimeFoldersTheSiteAdvancesOnce) {
    RuntimeFolder runtime;
    runTwo(500ms, {"XDG_RUNTIME_DIR=" + runtime.path()}, {});
}

// The second run starts the moment the first has staged its first file; the first is then
// kept alive in its mail exchange until the second has started, and ends while the second
// may still wait on the single-instance check. Exactly one of them rotates.
class StagedRuns : public DataFolder {
protected:
    void runTwo(const std::vector<std::string>& firstEnv,
                const std::vector<std::string>& secondEnv) {
        smtptest::ServerScript script;
        script.holdGreeting = true;
        smtptest::ScriptedServer server(script);
        writeFile(data + "options.ini", optionsText(data, server.port()));
        for (const char* name : {"big1.jpg", "big2.jpg"}) {
            writeFile(alpha + "Rotation_2/" + name, "");
            fs::resize_file(alpha + "Rotation_2/" + name, 32u << 20);
        }

        Child first(cronCommand(firstEnv, {"/ROTATE"}), data + "first");
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(
            waitUntil([&] { return !temporaries(live).empty() || !first.running(); }, 60s, 1ms));
        ASSERT_TRUE(first.running()) << "the first run was staging";
        Child second(cronCommand(secondEnv, {"/ROTATE"}), data + "second");
        ASSERT_TRUE(second.started());
        ASSERT_TRUE(waitUntil([&] { return server.connections() > 0; }, 60s));
        server.releaseGreeting();
        const auto firstStatus = first.wait(60s);
        const auto secondStatus = second.wait(60s);
        ASSERT_TRUE(firstStatus && secondStatus);
        EXPECT_EQ(*firstStatus, 0) << first.err();
        EXPECT_EQ(*secondStatus, 1);
        EXPECT_NE(second.err().find("nothing was rotated"), std::string::npos) << second.err();
        expectAdvancedOnce();
    }
};

TEST_F(StagedRuns, WithTheSameRuntimeFolderTheSiteAdvancesOnce) {
    RuntimeFolder runtime;
    runTwo({"XDG_RUNTIME_DIR=" + runtime.path()}, {"XDG_RUNTIME_DIR=" + runtime.path()});
}

TEST_F(StagedRuns, WithDifferentRuntimeFoldersTheSiteAdvancesOnce) {
    RuntimeFolder runtime;
    RuntimeFolder other;
    runTwo({"XDG_RUNTIME_DIR=" + runtime.path()}, {"XDG_RUNTIME_DIR=" + other.path()});
}

// The names in folder that hold this installation's single-instance name.
std::vector<std::string> instanceFilesIn(const fs::path& folder, const std::string& data) {
    const std::string base = components::instanceBaseName("turnvale", fs::canonical(data));
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(base) != std::string::npos)
            found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Runs one after the other each rotate; the second replaces the first's rotation whole. Their
// single-instance lock is the data folder's: nothing of theirs is left in /tmp.
TEST_F(DataFolder, RunsOneAfterTheOtherEachRotate) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    writeFile(live + "mine.html", "my own page");
    for (const char* expected : {"3", "2"}) {
        Child run(cronCommand({}, {"/ROTATE"}), data + "run");
        const auto status = run.wait(60s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << run.err();
        EXPECT_EQ(position("Site_1"), expected);
    }
    EXPECT_EQ(rotator::testing::tree(live),
              (std::vector<std::string>{"a.jpg", "index.html", "mine.html", "thumbs/"}));
    EXPECT_EQ(readFile(live + "index.html"), "page 1");
    EXPECT_EQ(readFile(live + "mine.html"), "my own page");
    const std::string base = components::instanceBaseName("turnvale", fs::canonical(data));
    EXPECT_EQ(instanceFilesIn("/tmp/galvora-" + std::to_string(::getuid()), data),
              std::vector<std::string>{});
    EXPECT_EQ(instanceFilesIn(data, data),
              (std::vector<std::string>{"." + base + ".gate", "." + base + ".lock"}));
}

// A live file that cannot be taken away (immutable): nothing of rotation 2 goes online, the
// run says why on stderr and in its log, and no temporary file stays.
TEST_F(DataFolder, AnImmutableLiveFileLeavesTheOldRotationWhole) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "chattr +i needs root";
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    store.addSite({"Site_1", "Alpha", alpha, live, true, 1, 2});
    ASSERT_EQ(runRotate().status, 0) << "rotation 1 is published";
    const std::string immutable = live + "a.jpg";
    if (std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system of " << live << " has no immutable files";
    struct Mutable {
        std::string file;
        ~Mutable() { std::system(("chattr -i '" + file + "'").c_str()); }
    } restore{immutable};

    Child run(cronCommand({}, {"/ROTATE"}), data + "run");
    const auto status = run.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(run.err(), "turnvale: Alpha was not updated to rotation 2: " + immutable +
                             ": Operation not permitted\n");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "! <date> - Could not remove the file, " + immutable +
                  ", for site, Alpha! (Operation not permitted)\r\n"
                  "! <date> - Alpha was not updated to rotation 2! (" +
                  immutable +
                  ": Operation not permitted)\r\n"
                  "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
    EXPECT_EQ(rotator::testing::tree(live), (std::vector<std::string>{"a.jpg", "index.html"}));
    EXPECT_EQ(readFile(live + "index.html"), "page 1");
    EXPECT_EQ(position("Site_1"), "2");
}

// The first publish removes nothing: a file of the user's own that the previous rotation (by
// position) has and the published one lacks stays.
TEST_F(DataFolder, TheFirstPublishLeavesTheUsersOwnFiles) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    store.addSite({"Site_1", "Alpha", alpha, live, true, 1, 2});
    writeFile(alpha + "Rotation_2/contact.html", "rotation 2 contact");
    writeFile(live + "contact.html", "my own contact page");
    const Run run = runRotate();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rotator::testing::tree(live),
              (std::vector<std::string>{"a.jpg", "contact.html", "index.html"}));
    EXPECT_EQ(readFile(live + "contact.html"), "my own contact page");
    EXPECT_EQ(position("Site_1"), "2");
}

// A position edited by hand between two runs: the published rotation still replaces the
// whole of the one before, which the record names, not the position.
TEST_F(DataFolder, AHandEditedPositionLeavesNoPageOfTheRotationBefore) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    store.addSite({"Site_1", "Alpha", alpha, live, true, 1, 3});
    store.addRotation(alpha, 3, {{"index.html", "page 3"}, {"c.jpg", "three"}});
    ASSERT_EQ(runRotate().status, 0);
    platform::IniFile(store.siteFile("Site_1"))
        .writeString("General", "CurrentRotationPosition", "3");
    const Run run = runRotate();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rotator::testing::tree(live), (std::vector<std::string>{"c.jpg", "index.html"}));
    EXPECT_EQ(readFile(live + "index.html"), "page 3");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "* <date> - The file, " + live +
                  "a.jpg, of the rotation before was removed.\r\n"
                  "* <date> - Alpha sucessfully updated to rotation 3\r\n"
                  "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
    EXPECT_EQ(position("Site_1"), "4");
}

// A link in a rotation folder would put the file it points to online: the site is not
// published, and stderr and the log name the link.
TEST_F(DataFolder, ALinkInARotationFolderIsNotPublished) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    writeFile(data + "secret", "secret");
    const std::string link = alpha + "Rotation_2/secret.html";
    fs::create_symlink(data + "secret", link);
    const Run run = runRotate();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "turnvale: Alpha was not updated to rotation 2: " + link +
                           " is not a regular file\n");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "! <date> - The file, " + link +
                  ", in the rotation folder of the site, Alpha, is not a regular file!\r\n"
                  "! <date> - Alpha was not updated to rotation 2! (" +
                  link +
                  " is not a regular file)\r\n"
                  "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(position("Site_1"), "2");
}

// A file name's ESC, BEL and bare CR reach neither the log file nor cron's mail raw.
TEST_F(DataFolder, ControlBytesInAFileNameAreShownEscaped) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    writeFile(data + "secret", "secret");
    const std::string folder = alpha + "Rotation_2/";
    fs::create_symlink(data + "secret", folder + "x\x1b[2J\a\r.html");
    const std::string shown = folder + "x^[[2J^G^M.html";
    const Run run = runRotate();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "turnvale: Alpha was not updated to rotation 2: " + shown +
                           " is not a regular file\n");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "! <date> - The file, " + shown +
                  ", in the rotation folder of the site, Alpha, is not a regular file!\r\n"
                  "! <date> - Alpha was not updated to rotation 2! (" +
                  shown +
                  " is not a regular file)\r\n"
                  "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
}

// A rotation whose photos changed after its build (status 1) is passed over: its pages may
// link photos that are gone. The next built one goes online, and cron hears why.
TEST_F(DataFolder, ARotationChangedSinceItsBuildIsPassedOverAndSaysWhy) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    store.markBuilt("Site_1", 2, 1);
    const Run run = runRotate();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "turnvale: Alpha: rotation 2 is passed over: it changed since it was "
                       "built; rotation 1 was published instead\n");
    EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
              "! <date> - Rotation 2 of the site, Alpha, is passed over: it changed since it "
              "was built!\r\n"
              "* <date> - Alpha sucessfully updated to rotation 1\r\n"
              "! <date> - Rotation 2 of the site, Alpha, was passed over; rotation 1 was "
              "published instead.\r\n"
              "! <date> - Skipping site, Beta, which does not have autorotation enabled!\r\n");
    EXPECT_EQ(readFile(live + "index.html"), "page 1");
    EXPECT_FALSE(fs::exists(live + "b.jpg"));
    EXPECT_EQ(position("Site_1"), "2");
}

// A photo of rotation 2 deleted, or replaced by another picture, outside Galvora after the
// build read it: its status still says built, yet it is passed over as one of status 1, and
// the log and cron's mail name the photo, also where Galvora saw the change first and stored
// status 1. Once a build has read the photos again it goes out. A second name or a chmod to
// its own mode changes no byte: the rotation goes out.
TEST_F(DataFolder, ARotationWhosePhotoChangedSinceItsBuildIsPassedOverNamingThePhoto) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    const std::string rotation = alpha + "Rotation_2/";
    const auto build = [&] {
        gallery::TBuildRecord record(data, rotation);
        record.save({}, {{"b.jpg", *record.photo("b.jpg")}});
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* what; // none: published
        int status = 2;
    } cases[] = {
        {"deleted", [&] { fs::rename(rotation + "b.jpg", data + "b.jpg"); }, "is gone"},
        {"replaced", [&] { writeFile(rotation + "b.jpg", "other picture"); }, "changed"},
        {"replaced, seen first by Galvora",
         [&] { writeFile(rotation + "b.jpg", "other picture"); }, "changed", 1},
        {"given a second name",
         [&] { fs::create_hard_link(rotation + "b.jpg", data + "backup.jpg"); }, nullptr},
        {"chmod to its own mode",
         [&] {
             fs::permissions(rotation + "b.jpg", fs::status(rotation + "b.jpg").permissions());
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data + "backup.jpg");
        writeFile(rotation + "b.jpg", "two");
        build();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change();
        store.markBuilt("Site_1", 2, c.status);
        fs::remove(data + "log.txt");
        platform::IniFile(store.siteFile("Site_1"))
            .writeString("General", "CurrentRotationPosition", "2");
        Run run = runRotate();
        if (!c.what) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(readFile(live + "index.html"), "page 2");
            continue;
        }
        EXPECT_EQ(run.status, 1);
        const std::string why =
            "the photo, " + rotation + "b.jpg, " + c.what + " since it was built";
        EXPECT_EQ(run.err, "turnvale: Alpha: rotation 2 is passed over: " + why +
                               "; rotation 1 was published instead\n");
        // In this order, with the removals of rotation 2's files between them.
        const std::string log = withoutDates(readFile(data + "log.txt"));
        size_t at = 0;
        for (const std::string& line :
             {"! <date> - Rotation 2 of the site, Alpha, is passed over: " + why + "!\r\n",
              std::string("* <date> - Alpha sucessfully updated to rotation 1\r\n"),
              std::string("! <date> - Rotation 2 of the site, Alpha, was passed over; rotation 1 "
                          "was published instead.\r\n")}) {
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << log;
        }
        EXPECT_EQ(readFile(live + "index.html"), "page 1");
        EXPECT_FALSE(fs::exists(live + "b.jpg"));

        // Built again: the build read the photos as they are now.
        writeFile(rotation + "b.jpg", "two, rebuilt");
        build();
        store.markBuilt("Site_1", 2);
        run = runRotate();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(live + "index.html"), "page 2");
        EXPECT_EQ(readFile(live + "b.jpg"), "two, rebuilt");
    }
}

// On a file system without hard links (vfat, sshfs) backups and the kept old bytes are
// copies, and the site is published.
TEST_F(DataFolder, WithoutHardLinksBackupsAreCopies) {
    std::string options = optionsText(data, std::nullopt);
    options.replace(options.find("CreateBackups=False"), 19, "CreateBackups=True");
    writeFile(data + "options.ini", options);
    const std::vector<std::string> noLinks = {"LD_PRELOAD=" NOLINK_SHIM,
                                              "ASAN_OPTIONS=verify_asan_link_order=0"};
    writeFile(data + "probe", "");
    ASSERT_NE(std::system(("/usr/bin/env LD_PRELOAD=" NOLINK_SHIM " ln " + data + "probe " + data +
                           "probe2 2>/dev/null")
                              .c_str()),
              0)
        << "the shim takes hard links away";
    store.addSite({"Site_1", "Alpha", alpha, live, true, 1, 2});
    // A link at a published name is kept as a link, never as a copy of what it points to.
    const std::string secret = store.places() + "secret";
    writeFile(secret, "not for the web");
    fs::create_directories(live);
    fs::create_symlink(secret, live + "b.jpg");
    for (const char* expected : {"2", "3"}) {
        const Run run = runRotate(noLinks);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(position("Site_1"), expected);
    }
    ASSERT_TRUE(fs::is_symlink(live + "b.~jp"));
    EXPECT_EQ(fs::read_symlink(live + "b.~jp"), secret);
    fs::remove(live + "b.~jp");
    EXPECT_EQ(rotator::testing::tree(live),
              (std::vector<std::string>{"a.~jp", "b.jpg", "index.html", "index.~htm", "thumbs/",
                                        "thumbs/b_thb.jpg"}));
    EXPECT_EQ(readFile(live + "index.~htm"), "page 1");
    EXPECT_EQ(readFile(live + "a.~jp"), "one");
    EXPECT_EQ(readFile(live + "index.html"), "page 2");
}

// An open Turnvale of another installation (another data folder) is another program.
TEST_F(DataFolder, AForeignInstallationsWindowDoesNotStopTheRun) {
    RuntimeFolder runtime;
    rotator::testing::Store other;
    fs::copy_file(data + "turnvale", other.data() + "turnvale");
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path(),
                                          "QT_QPA_PLATFORM=offscreen"};
    std::vector<std::string> command = cronCommand(env, {});
    command.back() = other.data() + "turnvale";
    Child foreign(command, other.data() + "foreign");
    ASSERT_TRUE(foreign.started());
    ASSERT_TRUE(waitUntil([&] { return hasSocket(other.data()) || !foreign.running(); }, 20s));
    ASSERT_TRUE(hasSocket(other.data())) << "the foreign window listens: " << foreign.err();

    Child run(cronCommand(env, {"/ROTATE"}), data + "run");
    const auto status = run.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << run.err();
    EXPECT_EQ(position("Site_1"), "3");
    EXPECT_EQ(readFile(live + "index.html"), "page 2");
    EXPECT_TRUE(foreign.running()) << "the foreign window stays open";
    foreign.terminate();
    EXPECT_TRUE(foreign.wait(10s).has_value());
}

// A run killed in the middle of a large publish leaves its temporary files; the next run
// removes them and publishes the whole rotation.
TEST_F(DataFolder, AKilledRunsTemporariesAreGoneAfterTheNextRun) {
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    constexpr std::uintmax_t kBig = 64u << 20;
    for (const char* name : {"big1.jpg", "big2.jpg", "big3.jpg"}) {
        writeFile(alpha + "Rotation_2/" + name, "");
        fs::resize_file(alpha + "Rotation_2/" + name, kBig);
    }
    writeFile(live + "index.html", "page 1");

    // Without the time limit around it, so that the signal reaches the program itself.
    Child killed(
        {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + data, data + "turnvale", "/ROTATE"},
        data + "killed");
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(
        waitUntil([&] { return !temporaries(live).empty() || !killed.running(); }, 60s, 1ms));
    killed.signal(SIGKILL);
    killed.wait(10s);
    ASSERT_FALSE(temporaries(live).empty()) << "the run was killed while it copied";
    EXPECT_EQ(position("Site_1"), "2");
    EXPECT_EQ(readFile(live + "index.html"), "page 1") << "no page of a half publish";

    Child clean(cronCommand({}, {"/ROTATE"}), data + "clean");
    const auto status = clean.wait(120s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << clean.err();
    EXPECT_EQ(temporaries(live), std::vector<std::string>{});
    EXPECT_EQ(readFile(live + "index.html"), "page 2");
    for (const char* name : {"big1.jpg", "big2.jpg", "big3.jpg"})
        EXPECT_EQ(fs::file_size(live + name), kBig) << name;
    EXPECT_EQ(position("Site_1"), "3");
}

// A small tmpfs mounted on the live folder, unmounted at the end.
class Mount {
public:
    Mount(const std::string& folder, const std::string& size) : folder_(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Mount() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A publish that fails on a read-only live folder or a full file system is reported as such:
// the site's old pages stay, its position stays and the run ends non-zero.
TEST_F(DataFolder, APublishThatFailsIsReportedAndChangesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    writeFile(alpha + "Rotation_2/big.jpg", std::string(600 * 1024, 'b'));
    struct Case {
        const char* name;
        bool readOnly;
        std::string failure;
        std::string cause;
    } cases[] = {
        {"read-only live folder", true,
         "! <date> - An error was encountered whilst trying to create the folder, " + live +
             "thumbs/\r\n! <date> - Could not copy the file, " + alpha +
             "Rotation_2/thumbs/b_thb.jpg, for site, Alpha! (Read-only file system)\r\n",
         live + "thumbs/: Read-only file system"},
        {"full file system", false,
         "! <date> - Could not copy the file, " + alpha +
             "Rotation_2/big.jpg, for site, Alpha! (No space left on device)\r\n",
         alpha + "Rotation_2/big.jpg: No space left on device"},
    };
    for (const Case& c : cases) {
        Mount mount(live, "256k");
        if (!mount.mounted())
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
        writeFile(live + "index.html", "page 1");
        ASSERT_TRUE(!c.readOnly || mount.makeReadOnly()) << c.name;
        fs::remove(data + "log.txt");

        Child run(cronCommand({}, {"/ROTATE"}), data + "run");
        const auto status = run.wait(60s);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, 1) << c.name;
        EXPECT_EQ(run.err(), "turnvale: Alpha was not updated to rotation 2: " + c.cause + "\n")
            << c.name;
        EXPECT_EQ(withoutDates(readFile(data + "log.txt")),
                  c.failure + "! <date> - Alpha was not updated to rotation 2! (" + c.cause +
                      ")\r\n"
                      "! <date> - Skipping site, Beta, which does not have autorotation "
                      "enabled!\r\n")
            << c.name;
        EXPECT_EQ(rotator::testing::tree(live), std::vector<std::string>{"index.html"}) << c.name;
        EXPECT_EQ(readFile(live + "index.html"), "page 1") << c.name;
        EXPECT_EQ(position("Site_1"), "2") << c.name;
    }
}

// Every regular file below folder by its relative name, with its bytes (its size when large),
// leaving out the names skip accepts.
std::map<std::string, std::string> filesBelow(const std::string& folder,
                                              const std::function<bool(const std::string&)>& skip) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (skip(name) || !it->is_regular_file() || it->is_symlink())
            continue;
        files[name] = it->file_size() > (1u << 20) ? std::to_string(it->file_size()) + " bytes"
                                                   : readFile(it->path().string());
    }
    return files;
}

// Three sites: Alpha and Gamma due, Beta not. Each case starts from them afresh.
class ThreeSites : public DataFolder {
protected:
    void SetUp() override {
        DataFolder::SetUp();
        gamma = store.places() + "gamma/";
        gammaLive = store.places() + "gamma-live/";
        store.addRotation(gamma, 1, {{"index.html", "gamma page"}});
    }
    void addSites(const std::string& alphaLive = "") {
        writeFile(data + "options.ini", optionsText(data, std::nullopt));
        store.addSite({"Site_1", "Alpha", alpha, alphaLive.empty() ? live : alphaLive, true, 2, 2});
        store.addSite({"Site_2", "Beta", store.places() + "beta/", "", false, 1, 1});
        store.addSite({"Site_3", "Gamma", gamma, gammaLive, true, 1, 1});
        for (const std::string& folder : {live, gammaLive, data + "log.txt"})
            fs::remove_all(folder);
    }
    bool gammaPublished() { return readFile(gammaLive + "index.html") == "gamma page"; }
    // What a run may not change: every file of the data folder and beside it, but the log,
    // the programs' own lock files, and Gamma's position, record and live folder.
    std::map<std::string, std::string> untouchable() {
        auto files = filesBelow(data, [](const std::string& name) {
            return name == "log.txt" || name == "Site_3.ini" || name.front() == '.' ||
                   name.rfind("builds/", 0) == 0 || name.rfind("run.", 0) == 0;
        });
        for (auto& [name, bytes] : filesBelow(store.places(), [](const std::string& name) {
                 return name.rfind("gamma-live", 0) == 0;
             }))
            files["places/" + name] = bytes;
        return files;
    }

    std::string gamma, gammaLive;
};

// A settings file that is a FIFO, a folder, a link to an endless device or larger than any
// settings file: refused at once and named. A site's own file fails that site and the others
// are published; the site list or the options fail the run. No settings file is written.
TEST_F(ThreeSites, SettingsFilesThatCannotBeReadAreNamedOnStderr) {
    for (const char* name : {"Site_1.ini", "sites.ini", "options.ini"}) {
        for (const testing_support::OddFile& kind : testing_support::oddSettingsFiles()) {
            SCOPED_TRACE(std::string(name) + " as a " + kind.name);
            addSites();
            const std::string file = data + name;
            fs::rename(file, file + ".saved");
            kind.make(file);
            const auto before = untouchable();

            const auto start = SteadyClock::now();
            const Run run = runRotate();
            const auto took = SteadyClock::now() - start;
            EXPECT_LT(took, 20s) << "the run never waits on the file";
            RecordProperty(
                std::string(name) + " " + kind.name + " ms",
                int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            EXPECT_EQ(run.status, 1);
            const std::string why = "Cannot read " + file + ": " + kind.why;
            if (std::string(name) == "Site_1.ini") {
                EXPECT_EQ(run.err, "turnvale: Site_1 was not updated: " + why + "\n");
                EXPECT_TRUE(gammaPublished());
            } else {
                EXPECT_EQ(run.err, "turnvale: " + why + "; nothing was rotated\n");
                EXPECT_FALSE(fs::exists(gammaLive));
            }
            EXPECT_FALSE(fs::exists(live));
            EXPECT_EQ(untouchable(), before);
            fs::remove_all(file);
            fs::rename(file + ".saved", file);
        }
    }
}

// Each site due that is not published fails the run with one line on stderr and leaves every
// file as it was; the other sites are published.
// Whether root's way rule refuses folder first: a folder that everyone may write in (/tmp).
bool sharedAsRoot(const std::string& folder) {
    struct stat st {};
    return ::geteuid() == 0 && ::stat(folder.c_str(), &st) == 0 && st.st_uid == 0 &&
           (st.st_mode & S_IWOTH);
}

TEST_F(ThreeSites, EverySiteDueThatIsNotPublishedGetsItsLine) {
    // What lies at the published names in the top folder, whatever the machine keeps there.
    const auto topFiles = [] {
        std::string state;
        for (const char* name : {"/index.html", "/b.jpg"}) {
            struct stat st {};
            state += ::lstat(name, &st) != 0 ? std::string("none ")
                                             : std::to_string(st.st_ino) + ":" +
                                                   std::to_string(st.st_ctim.tv_sec) + "." +
                                                   std::to_string(st.st_ctim.tv_nsec) + " ";
        }
        return state;
    };
    const std::string top = topFiles();
    const std::string home = store.places() + "home/";
    std::unique_ptr<platform::FileLock> buildLock;
    const std::string refusedLive = "Alpha was not updated to rotation 2: The folder, ";
    const std::string dataParent = fs::path(data).parent_path().parent_path().string() + "/";
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> lines;
        bool gamma = true;
        // What the log says, when it is not the first line.
        std::string logged = {};
    };
    const std::vector<Case> cases = {
        {"rotation being built",
         [&] { buildLock = gallery::lockRotationFolder(data, alpha + "Rotation_2/"); },
         {"Alpha was not updated to rotation 2: its rotation folder, " + alpha +
          "Rotation_2/, is being built; the site waits for the next run"}},
        {"no rotation that can be published",
         [&] {
             fs::remove(alpha + "Rotation_1/index.html");
             fs::remove(alpha + "Rotation_2/index.html");
         },
         {"Alpha was not updated: a valid rotation could not be found"},
         true,
         "A valid rotation could not be found for the site, Alpha"},
        {"live folder /",
         [&] { addSites("/"); },
         {refusedLive + "/, is the top of the file system and cannot be a live folder."}},
        {"live folder the home folder",
         [&] { addSites(home); },
         {refusedLive + home + ", is your home folder itself and cannot be a live folder."}},
        {"live folder the data folder",
         [&] { addSites(data); },
         {refusedLive + data + ", is the programs' data folder and cannot be a live folder."}},
        {"live folder another rotation's folder",
         [&] { addSites(alpha + "Rotation_1/"); },
         {refusedLive + alpha +
          "Rotation_1/, is the folder of rotation 1 of the site, Alpha, and cannot be a live "
          "folder."}},
        {"live folder inside another site's thumbnails",
         [&] { addSites(gamma + "Rotation_1/thumbs/"); },
         {refusedLive + gamma +
          "Rotation_1/thumbs/, is inside the folder of rotation 1 of the site, Gamma, and cannot "
          "be a live folder."}},
        {"live folder holding the data folder",
         [&] { addSites(dataParent); },
         {sharedAsRoot(dataParent)
              ? "Alpha was not updated: the folder " +
                    dataParent.substr(0, dataParent.size() - 1) +
                    ", owned by root, can be changed by every user; make it root's alone, or "
                    "run Turnvale from the crontab of the user who may change it"
              : refusedLive + dataParent + ", holds the programs' data folder, " + data +
                    ", and cannot be a live folder."}},
        {"live folder another site's live folder",
         [&] { addSites(gammaLive); },
         {refusedLive + gammaLive +
              ", is the live folder of the site, Gamma, and cannot be a live folder.",
          "Gamma was not updated to rotation 1: The folder, " + gammaLive +
              ", is the live folder of the site, Alpha, and cannot be a live folder."},
         false},
        {"rotation folder the data folder",
         [&] {
             platform::IniFile(store.siteFile("Site_1"))
                 .writeString("Rotation_2", "Rotation_Path", "%/");
             writeFile(data + "index.html", "not a page of a site");
         },
         {"Alpha was not updated to rotation 2: The folder, " + data +
          ", is the programs' data folder and cannot be a rotation's folder."}},
    };
    fs::create_directories(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addSites();
        c.setup();
        const auto before = untouchable();
        const Run run = runRotate({"HOME=" + home});
        buildLock.reset();
        EXPECT_EQ(run.status, 1);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += "turnvale: " + line + "\n";
        EXPECT_EQ(run.err, expected);
        const std::string logged = c.logged.empty() ? c.lines.front() : c.logged;
        EXPECT_NE(readFile(data + "log.txt").find(logged), std::string::npos) << logged;
        EXPECT_EQ(gammaPublished(), c.gamma);
        EXPECT_EQ(untouchable(), before);
        EXPECT_EQ(topFiles(), top);
        EXPECT_TRUE(fs::is_empty(home));
        EXPECT_EQ(position("Site_1"), "2");
        // Undo what the setup changed.
        fs::remove(data + "index.html");
        for (int n : {1, 2})
            writeFile(alpha + "Rotation_" + std::to_string(n) + "/index.html",
                      "page " + std::to_string(n));
        platform::IniFile(store.siteFile("Site_1")).eraseSection("Rotation_2");
    }
}

// Every way the log can fail to reach its reader gets one line on stderr naming the cause,
// whatever the exit status.
TEST_F(DataFolder, ALogThatIsNotSavedOrNotSentIsNamedOnStderr) {
    ASSERT_TRUE(smtptest::aiosmtpdInstalled()) << "apt-get install python3-aiosmtpd";
    smtptest::Aiosmtpd accepting;
    smtptest::ScriptedServer refusing(
        smtptest::ServerScript::with({{"RCPT", "550 5.1.1 No such user here"}}));
    const std::string missing = data + "missing/log.txt";
    struct Case {
        const char* name;
        bool logging;
        std::optional<std::uint16_t> mailPort;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"log folder missing, no mail",
         true,
         std::nullopt,
         1,
         {"the log was not saved: Cannot write " + missing}},
        {"logging off, recipient refused",
         false,
         refusing.port(),
         1,
         {"the log was not e-mailed to admin@example.org: 550 5.1.1 No such user here"}},
        {"mail delivered, log folder missing",
         true,
         accepting.port(),
         0,
         {"the log was not saved: Cannot write " + missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.addSite({"Site_1", "Alpha", alpha, live, true, 2, 2});
        std::string options = optionsText(data, c.mailPort);
        options.replace(options.find(data + "log.txt"), data.size() + 7, missing);
        if (!c.logging)
            options.replace(options.find("Logging=True"), 12, "Logging=False");
        writeFile(data + "options.ini", options);
        const Run run = runRotate();
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> lines;
        std::string line;
        for (std::istringstream in(run.err); std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.err;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("turnvale: " + c.lines[i], 0), 0u) << lines[i];
        EXPECT_FALSE(fs::exists(missing));
    }
    EXPECT_FALSE(accepting.nextMessage().empty()) << "the delivered mail arrived";
}

// The log named at a FIFO, a device or a folder: the run rotates, the file stays what it was,
// and stderr says why the log was not saved.
TEST_F(DataFolder, ALogNamedAtAFileThatIsNoRegularFileIsLeftAsItIs) {
    struct Case {
        const char* what;
        std::string path;
        std::function<bool(const std::string&)> make;
        mode_t type;
    };
    const auto existing = [](const std::string&) { return true; };
    std::vector<Case> cases = {
        {"FIFO", data + "log.fifo",
         [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"folder", data + "log.dir",
         [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
        {"full device", "/dev/full", existing, S_IFCHR},
    };
    if (::geteuid() == 0)
        cases.push_back({"device node", data + "log.null",
                         [](const std::string& p) {
                             return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
                         },
                         S_IFCHR});
    else
        std::fprintf(stderr, "no device node case: mknod needs root\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make(c.path));
        struct stat before {};
        ASSERT_EQ(::lstat(c.path.c_str(), &before), 0);
        store.addSite({"Site_1", "Alpha", alpha, live, true, 2, 2});
        std::string options = optionsText(data, std::nullopt);
        options.replace(options.find(data + "log.txt"), data.size() + 7, c.path);
        writeFile(data + "options.ini", options);

        const Run run = runRotate();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(position("Site_1"), "3") << "the run rotated";
        EXPECT_EQ(readFile(live + "index.html"), "page 2");
        struct stat after {};
        ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.type);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(run.err.rfind("turnvale: the log was not saved: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.path), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(fs::exists(data + "log.txt"));
}

// The user who attacks a run of root's in these tests, and a uid without an account.
constexpr uid_t kNobody = 65534;
constexpr uid_t kNoAccount = 4321;

// Runs a shell command quietly; true when it succeeded.
bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Every entry below folder with its owner, size and time: what a run may not change.
std::string snapshot(const std::string& folder) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        const std::string name = entry.path().filename().string();
        if (name == "run.out" || name == "run.err" || ::lstat(entry.path().c_str(), &st) != 0)
            continue;
        all += entry.path().string() + " " + std::to_string(st.st_uid) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return all;
}

// Makes the folder path if it is missing and gives it to uid and gid with mode.
bool handTo(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directories(path);
    return ::lchown(path.c_str(), uid, gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// Run as root, a folder or link that another user can change on the way to a site's folders or
// to the log stops that site or the log, with a line that names it and its owner; what root
// alone can change is used, a sticky folder's root-owned entries too.
TEST_F(DataFolder, AsRootAWayAnotherUserCanChangeIsNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the way's owners can only be set by root";
    const std::string outside = store.places() + "system/";
    const std::string hint = "run Turnvale from the crontab of the user who";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> arrange; // given the case's own folder
        std::string liveBelow;                           // the live folder below it
        bool published;
    };
    const auto plain = [](const std::string&) {};
    const Case cases[] = {
        {"root's folders", plain, "live/", true},
        {"another user's folder above the live folder",
         [](const std::string& at) { handTo(at + "user", kNobody, kNobody, 0755); }, "user/live/",
         false},
        {"a folder writable by root's group",
         [](const std::string& at) { handTo(at + "g", 0, 0, 0775); }, "g/live/", true},
        {"a folder writable by another group",
         [](const std::string& at) { handTo(at + "g", 0, kNobody, 0775); }, "g/live/", false},
        {"a folder writable by everyone",
         [](const std::string& at) { handTo(at + "w", 0, 0, 0777); }, "w/live/", false},
        {"a sticky folder holding root's folder",
         [](const std::string& at) { handTo(at + "t", 0, 0, 01777); }, "t/live/", true},
        {"a sticky folder holding another user's folder",
         [](const std::string& at) {
             handTo(at + "t", 0, 0, 01777);
             handTo(at + "t/user", kNobody, kNobody, 0755);
         },
         "t/user/live/", false},
        {"another user's link in root's folder",
         [&](const std::string& at) {
             fs::create_directories(at + "real/live");
             fs::create_directory_symlink(at + "real", at + "link");
             ::lchown((at + "link").c_str(), kNobody, kNobody);
         },
         "link/live/", false},
        {"a folder of root's that another user may write in through its ACL",
         [](const std::string& at) {
             handTo(at + "acl", 0, 0, 0755);
             EXPECT_TRUE(shell("setfacl -m u:nobody:rwx " + at + "acl"));
         },
         "acl/live/", false},
        {"the live folder swapped for a link to a root-only folder by a user the ACL lets write",
         [&](const std::string& at) {
             handTo(at + "acl", 0, 0, 0755);
             fs::create_directory_symlink(outside.substr(0, outside.size() - 1), at + "acl/live");
             ::lchown((at + "acl/live").c_str(), kNobody, kNobody);
             EXPECT_TRUE(shell("setfacl -m u:nobody:rwx " + at + "acl"));
         },
         "acl/live/", false},
        {"the live folder swapped for a link to a root-only folder by its parent's owner",
         [&](const std::string& at) {
             fs::create_directories(at + "user");
             fs::create_directory_symlink(outside.substr(0, outside.size() - 1), at + "user/live");
             handTo(at + "user", kNobody, kNobody, 0755);
         },
         "user/live/", false},
    };
    fs::create_directories(outside);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = store.places() + "case" + std::to_string(++n) + "/";
        const std::string caseLive = at + c.liveBelow;
        fs::create_directories(at);
        c.arrange(at);
        fs::create_directories(caseLive);
        store.addSite({"Site_1", "Alpha", alpha, caseLive, true, 2, 2});
        writeFile(data + "options.ini", optionsText(data, std::nullopt));

        const Run run = runRotate();
        EXPECT_EQ(run.status, c.published ? 0 : 1) << run.err;
        EXPECT_EQ(fs::exists(caseLive + "index.html"), c.published);
        EXPECT_EQ(position("Site_1"), c.published ? "3" : "2");
        if (!c.published) {
            EXPECT_EQ(run.err.rfind("turnvale: Alpha was not updated: the ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(", owned by "), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(hint), std::string::npos) << run.err;
            EXPECT_NE(readFile(data + "log.txt").find(hint), std::string::npos);
        }
        EXPECT_TRUE(fs::is_empty(outside)) << "nothing lands in the folder a link leads to";
    }
}

// Root's log is never written into a folder another user can change, nor through a link there;
// a data folder of root's that another user can change rotates nothing.
TEST_F(DataFolder, AsRootTheLogAndTheDataFolderMustBeRootsAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the way's owners can only be set by root";
    const std::string users = store.places() + "users/";
    const std::string secret = store.places() + "secret";
    writeFile(secret, "root's own");
    fs::create_directories(users);
    fs::create_symlink(secret, users + "log.txt");
    handTo(users, kNobody, kNobody, 0755);
    std::string options = optionsText(data, std::nullopt);
    options.replace(options.find(data + "log.txt"), data.size() + 7, users + "log.txt");
    writeFile(data + "options.ini", options);

    Run run = runRotate();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(readFile(secret), "root's own");
    EXPECT_TRUE(fs::is_symlink(users + "log.txt"));
    EXPECT_NE(run.err.find("the log was not saved: Cannot write " + users + "log.txt: the folder " +
                           users.substr(0, users.size() - 1) +
                           ", owned by nobody; run Turnvale from the crontab of the user who owns "
                           "it (crontab -u nobody)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(position("Site_1"), "3") << "the sites are published all the same";

    ASSERT_TRUE(handTo(data, 0, kNobody, 0775));
    run = runRotate();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "turnvale: the installation in " + data +
                           " is not root's alone: the folder " + data.substr(0, data.size() - 1) +
                           ", owned by root, can be changed by the members of the group nogroup; "
                           "make it root's alone, or run Turnvale from the crontab of the user "
                           "who may change it; nothing was rotated\n");
    EXPECT_EQ(position("Site_1"), "3");
}

// Gives every entry below each folder of tops, and the folders themselves, to uid (0755 for the
// folders), as a user's own installation would be.
void handAllTo(const std::vector<std::string>& tops, uid_t uid) {
    for (const std::string& top : tops) {
        for (const auto& entry : fs::recursive_directory_iterator(top))
            ::lchown(entry.path().c_str(), uid, uid);
        handTo(top, uid, uid, 0755);
    }
}

// Root never runs another user's installation, nor one whose every-run files another user can
// change: nothing is rotated or written anywhere, and stderr names the file or folder, its
// owner and whose crontab is to run it.
TEST_F(DataFolder, AsRootAnInstallationAnotherUserCanChangeRotatesAndWritesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand an installation to another user";
    const std::string rootOnly = store.places() + "root-only/";
    const std::string advice = "; run Turnvale from the crontab of the user who owns it";
    const std::string rootsAdvice =
        "; make it root's alone, or run Turnvale from the crontab of the user who may change it";
    const std::string folder = data.substr(0, data.size() - 1);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string named; // what stderr names, and why
    };
    const Case cases[] = {
        {"the installation handed to nobody",
         [&] { handAllTo({data, store.places()}, kNobody); },
         "the file " + data + "turnvale, owned by nobody" + advice + " (crontab -u nobody)"},
        {"the program file of a uid without an account",
         [&] { ::lchown((data + "turnvale").c_str(), kNoAccount, kNoAccount); },
         "the file " + data + "turnvale, owned by 4321" + advice + " (crontab -u 4321)"},
        {"the data folder of nobody", [&] { handTo(data, kNobody, kNobody, 0755); },
         "the folder " + folder + ", owned by nobody" + advice + " (crontab -u nobody)"},
        {"the data folder that nobody may write in through its ACL",
         [&] { ASSERT_TRUE(shell("setfacl -m u:nobody:rwx " + data)); },
         "the folder " + folder +
             ", owned by root, can be changed by the user nobody through its ACL entry "
             "user:nobody:rwx" +
             rootsAdvice},
        {"options.ini of nobody naming a root-only log file",
         [&] {
             std::string options = optionsText(data, std::nullopt);
             options.replace(options.find(data + "log.txt"), data.size() + 7, rootOnly + "log");
             writeFile(data + "options.ini", options);
             ::lchown((data + "options.ini").c_str(), kNobody, kNobody);
         },
         "the file " + data + "options.ini, owned by nobody" + advice + " (crontab -u nobody)"},
        {"sites.ini that everyone may write",
         [&] { ::chmod((data + "sites.ini").c_str(), 0666); },
         "the file " + data + "sites.ini, owned by root, can be changed by every user" + rootsAdvice},
        {"a build record of nobody",
         [&] {
             fs::create_directories(data + "builds");
             writeFile(data + "builds/record", "");
             ::lchown((data + "builds/record").c_str(), kNobody, kNobody);
         },
         "the file " + data + "builds/record, owned by nobody" + advice + " (crontab -u nobody)"},
        {"the rotation lock of nobody",
         [&] {
             writeFile(data + ".turnvale-rotation.lock", "");
             ::lchown((data + ".turnvale-rotation.lock").c_str(), kNobody, kNobody);
         },
         "the file " + data + ".turnvale-rotation.lock, owned by nobody" + advice +
             " (crontab -u nobody)"},
    };
    fs::create_directories(rootOnly);
    writeFile(rootOnly + "log", "root's own");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(data + "options.ini", optionsText(data, std::nullopt));
        c.arrange();
        const std::string before = snapshot(data) + snapshot(store.places());
        const Run run = runRotate();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "turnvale: the installation in " + data + " is not root's alone: " +
                               c.named + "; nothing was rotated\n");
        EXPECT_EQ(snapshot(data) + snapshot(store.places()), before) << "nothing is written";
        EXPECT_FALSE(fs::exists(data + "log.txt"));
        EXPECT_EQ(readFile(rootOnly + "log"), "root's own");
        // Root's own installation again.
        handAllTo({data, store.places()}, 0);
        ASSERT_TRUE(handTo(data, 0, 0, 0700));
        ::chmod((data + "sites.ini").c_str(), 0644);
        ASSERT_TRUE(shell("setfacl -b " + data));
        fs::remove_all(data + "builds/record");
        fs::remove(data + ".turnvale-rotation.lock");
    }
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    const Run run = runRotate();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(live + "index.html"), "page 2");
}

// As root, a site whose settings file or record another user can change, or whose rotation or
// live folder holds a "thumbs/" of another user's, is not published, named with its owner; the
// run goes on with the other sites.
TEST_F(DataFolder, AsRootASiteWhoseFilesOrSubFoldersAnotherUserCanChangeIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    const std::string advice = "; run Turnvale from the crontab of the user who owns it";
    const std::string rootsAdvice =
        "; make it root's alone, or run Turnvale from the crontab of the user who may change it";
    const std::string record = rotator::RotationEngine::recordFile(data, "Site_1");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string line; // on stderr
    };
    const Case cases[] = {
        {"Site_1.ini of a uid without an account",
         [&] { ::lchown(store.siteFile("Site_1").c_str(), kNoAccount, kNoAccount); },
         "Site_1 was not updated: the file " + store.siteFile("Site_1") + ", owned by 4321" +
             advice + " (crontab -u 4321)"},
        {"Site_1.ini that nobody may write through its ACL",
         [&] { ASSERT_TRUE(shell("setfacl -m u:nobody:rw " + store.siteFile("Site_1"))); },
         "Site_1 was not updated: the file " + store.siteFile("Site_1") +
             ", owned by root, can be changed by the user nobody through its ACL entry "
             "user:nobody:rw-" +
             rootsAdvice},
        {"the record of nobody",
         [&] {
             writeFile(record, "");
             ::lchown(record.c_str(), kNobody, kNobody);
         },
         "Site_1 was not updated: the file " + record + ", owned by nobody" + advice +
             " (crontab -u nobody)"},
        {"the rotation's thumbs/ of nobody",
         [&] { handTo(alpha + "Rotation_2/thumbs", kNobody, kNobody, 0755); },
         "Alpha was not updated to rotation 2: the folder " + alpha +
             "Rotation_2/thumbs, owned by nobody" + advice + " (crontab -u nobody)"},
        {"the live folder's thumbs/ of nobody",
         [&] { handTo(live + "thumbs", kNobody, kNobody, 0755); },
         "Alpha was not updated to rotation 2: the folder " + live +
             "thumbs, owned by nobody" + advice + " (crontab -u nobody)"},
    };
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.addSite({"Site_1", "Alpha", alpha, live, true, 2, 2});
        c.arrange();
        const Run run = runRotate();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "turnvale: " + c.line + "\n");
        EXPECT_NE(readFile(data + "log.txt").find(c.line), std::string::npos);
        EXPECT_FALSE(fs::exists(live + "index.html"));
        EXPECT_FALSE(fs::exists(live + "thumbs/b_thb.jpg"));
        EXPECT_EQ(position("Site_1"), "2");
        ::lchown(store.siteFile("Site_1").c_str(), 0, 0);
        ASSERT_TRUE(shell("setfacl -b " + store.siteFile("Site_1")));
        fs::remove(record);
        ::lchown((alpha + "Rotation_2/thumbs").c_str(), 0, 0);
        fs::remove_all(live + "thumbs");
    }
}

// As root, nothing of a site is looked at before the way to it passed: with the site folder
// another user's and a rotation folder a link into a root-only folder, the lines name the site
// folder and nothing of what the root-only folder holds.
TEST_F(DataFolder, AsRootARefusedSiteNamesTheStepThatFailedAndNothingBeyondIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a folder to another user";
    const std::string users = store.places() + "users/";
    const std::string secret = store.places() + "secret/";
    const std::string line = "Alpha was not updated: the folder " +
                             users.substr(0, users.size() - 1) +
                             ", owned by nobody; run Turnvale from the crontab of the user who "
                             "owns it (crontab -u nobody)";
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"nothing there", [] {}},
        {"a folder there", [&] { fs::create_directories(secret + "r"); }},
        {"a file there", [&] { writeFile(secret + "r", "x"); }},
        {"a built rotation there",
         [&] { store.addRotation(secret.substr(0, secret.size() - 1) + "/", 9, {{"index.html", "s"}}); }},
    };
    writeFile(data + "options.ini", optionsText(data, std::nullopt));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(users);
        fs::remove_all(secret);
        fs::create_directories(secret);
        ::chmod(secret.c_str(), 0700);
        c.arrange();
        fs::create_directories(users);
        fs::create_directory_symlink(secret + "r", users + "Rotation_1");
        fs::create_directory_symlink(secret + "Rotation_9", users + "Rotation_2");
        handAllTo({users}, kNobody);
        store.addSite({"Site_1", "Alpha", users, live, true, 1, 2});
        const Run run = runRotate();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "turnvale: " + line + "\n");
        const std::string log = readFile(data + "log.txt");
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(live + "index.html"));
    }
}

// The command that runs as uid what cronCommand runs, with the given capabilities beyond it.
std::vector<std::string> asUser(uid_t uid, const std::vector<std::string>& command,
                                const std::string& capabilities = "") {
    const std::string id = std::to_string(uid);
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                    "--clear-groups"};
    if (!capabilities.empty())
        all.insert(all.end(), {"--inh-caps=" + capabilities, "--ambient-caps=" + capabilities});
    all.insert(all.end(), command.begin(), command.end());
    return all;
}

// A user's own run holds no capability beyond its uid, passes folders it may only search, and
// follows a link in a sticky folder that everyone may write in only as the kernel's
// protected_symlinks rule would, whatever the system is set to.
TEST_F(DataFolder, AUsersRunDoesOnlyWhatItsUidMayAndFollowsNoPlantedLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a program as another user";
    const std::string places = store.places();
    struct Case {
        const char* what;
        std::function<std::string()> arrange; // gives the live folder
        std::string capabilities;
        bool published;
        std::string line = {}; // on stderr, when not published
    };
    const std::string documents = places + "documents/";
    const Case cases[] = {
        {"another uid's private folders, with a capability that overrides permissions",
         [&] {
             handTo(places + "other", kNoAccount, kNoAccount, 0700);
             handTo(places + "other/live", kNoAccount, kNoAccount, 0700);
             return places + "other/live/";
         },
         "+dac_override", false},
        {"a link to the user's documents that another uid planted in a shared sticky folder",
         [&] {
             handTo(places + "shared", 0, 0, 01777);
             fs::create_directory_symlink(documents, places + "shared/name");
             ::lchown((places + "shared/name").c_str(), kNoAccount, kNoAccount);
             return places + "shared/name/";
         },
         "", false,
         "Alpha was not updated to rotation 2: the link " + places +
             "shared/name, owned by 4321, lies in a sticky folder that everyone may write in and "
             "is not followed"},
        {"the user's own link in a shared sticky folder",
         [&] {
             handTo(places + "shared", 0, 0, 01777);
             fs::create_directory_symlink(documents, places + "shared/mine");
             ::lchown((places + "shared/mine").c_str(), kNobody, kNobody);
             return places + "shared/mine/";
         },
         "", true},
        {"the user's live folder below a folder it may only search",
         [&] {
             handTo(places + "search", 0, 0, 0711);
             handTo(places + "search/live", kNobody, kNobody, 0755);
             return places + "search/live/";
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(documents);
        writeFile(documents + "index.html", "my own page");
        const std::string caseLive = c.arrange();
        store.addSite({"Site_1", "Alpha", alpha, caseLive, true, 2, 2});
        writeFile(data + "options.ini", optionsText(data, std::nullopt));
        handAllTo({data, alpha, documents}, kNobody);
        ASSERT_TRUE(handTo(places, 0, 0, 0755));
        Child run(asUser(kNobody, cronCommand({}, {"/ROTATE"}), c.capabilities), data + "run");
        EXPECT_EQ(run.wait(60s), c.published ? 0 : 1) << run.err();
        if (c.published)
            EXPECT_EQ(readFile(caseLive + "index.html"), "page 2");
        EXPECT_EQ(position("Site_1"), c.published ? "3" : "2");
        if (!c.line.empty())
            EXPECT_EQ(run.err(), "turnvale: " + c.line + "\n");
        if (!c.published)
            EXPECT_EQ(readFile(documents + "index.html"), "my own page");
        EXPECT_FALSE(fs::exists(places + "other/live/index.html"));
        fs::remove_all(places + "shared");
    }
}

// Where something already went wrong, a run keeps its word: what it tells the log and stderr,
// the exit status and the live folder, after each of its runs. Backups never pile up: a file
// has one numbered backup at most.
struct FailureCase {
    const char* name;
    bool backups;
    // Makes the fault; returns the lines the log of every checked run must hold.
    std::function<std::vector<std::string>(class RunFailure&)> prepare;
    int runs;
    bool killedAfterCommit; // one run killed right after its journal says committed, first
    int status;
    // stderr of every checked run, "" for none.
    std::function<std::string(RunFailure&)> err;
    // What must hold of the live folder after every checked run.
    std::function<void(RunFailure&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class RunFailure : public DataFolder, public ::testing::WithParamInterface<FailureCase> {
public:
    using DataFolder::alpha;
    using DataFolder::data;
    using DataFolder::live;
    using DataFolder::position;
    using DataFolder::runRotate;
    using DataFolder::store;

    // A process id that no process has.
    static pid_t deadProcess() {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    }
    std::string journal() const { return data + ".turnvale-Site_1.journal"; }

    // Runs as nobody instead of as the tests' own user.
    bool asNobody = false;
    Run run() {
        if (!asNobody)
            return runRotate();
        Child child(asUser(kNobody, cronCommand({}, {"/ROTATE"})), data + "run");
        const auto status = child.wait(60s);
        return {status.value_or(-1), child.err()};
    }

    // Kills a run as soon as its journal says it committed: the site file's lock, held here,
    // keeps it from saving its position.
    void killAfterCommit() {
        const platform::FileLock held(platform::lockFileFor(store.siteFile("Site_1")), 0ms);
        Child run({"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + data, data + "turnvale",
                   "/ROTATE"},
                  data + "killed");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(waitUntil(
            [&] {
                return readFile(journal()).find("\ncommitted\t") != std::string::npos ||
                       !run.running();
            },
            60s, 1ms));
        run.signal(SIGKILL);
        run.wait(10s);
        ASSERT_NE(readFile(journal()).find("\ncommitted\t"), std::string::npos)
            << "killed after the commit";
    }

    // Each file of the live folder has one numbered backup at most ("a.~jp.2").
    void expectOneNumberedBackupAtMost() {
        static const std::regex numbered(R"((.*\.~[^/]*)\.[0-9]+)");
        std::map<std::string, int> count;
        std::smatch m;
        for (const std::string& name : rotator::testing::tree(live)) {
            if (std::regex_match(name, m, numbered)) {
                EXPECT_EQ(++count[m[1].str()], 1) << name;
            }
        }
    }
};

TEST_P(RunFailure, IsToldAndKeepsTheLiveFolderWhole) {
    const FailureCase& c = GetParam();
    std::string options = optionsText(data, std::nullopt);
    if (c.backups)
        options.replace(options.find("CreateBackups=False"), 19, "CreateBackups=True");
    writeFile(data + "options.ini", options);
    const std::vector<std::string> lines = c.prepare(*this);
    if (HasFatalFailure() || IsSkipped())
        return;
    if (c.killedAfterCommit) {
        killAfterCommit();
        if (HasFatalFailure())
            return;
    }
    for (int run = 1; run <= c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Run done = this->run();
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.err, c.err(*this));
        const std::string log = withoutDates(readFile(data + "log.txt"));
        for (const std::string& line : lines)
            EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
        if (c.status != 0) {
            EXPECT_EQ(log.find("sucessfully"), std::string::npos) << log;
        }
        c.check(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DataFolder, RunFailure,
    ::testing::Values(
        FailureCase{"UsersFileAtABackupName", true,
                    [](RunFailure& t) {
                        writeFile(t.live + "index.~htm", "my own file");
                        return std::vector<std::string>{};
                    },
                    8, false, 0, [](RunFailure&) { return std::string(); },
                    [](RunFailure& t) {
                        EXPECT_EQ(readFile(t.live + "index.~htm"), "my own file");
                        t.expectOneNumberedBackupAtMost();
                    }},
        FailureCase{"KilledAfterTheCommit", true,
                    [](RunFailure& t) {
                        for (int i = 0; i < 2; ++i)
                            EXPECT_EQ(t.runRotate().status, 0);
                        return std::vector<std::string>{};
                    },
                    3, true, 0, [](RunFailure&) { return std::string(); },
                    [](RunFailure& t) {
                        EXPECT_FALSE(fs::exists(t.journal()));
                        for (const std::string& name : rotator::testing::tree(t.live))
                            EXPECT_FALSE(std::regex_match(name, std::regex(R"(.*\.~.*\.[0-9]+)")))
                                << name;
                    }},
        FailureCase{"ThumbsThatCannotBeOpened", false,
                    [](RunFailure& t) {
                        const std::string thumbs = t.alpha + "Rotation_2/thumbs";
                        ::chmod(thumbs.c_str(), 0);
                        // Root opens any folder: the run is the owner's own, as nobody.
                        if (::geteuid() == 0) {
                            t.asNobody = true;
                            for (const std::string& top : {t.data, t.store.places()})
                                for (const auto& entry : fs::recursive_directory_iterator(top))
                                    ::lchown(entry.path().c_str(), kNobody, kNobody);
                            EXPECT_TRUE(handTo(t.data, kNobody, kNobody, 0755));
                            EXPECT_TRUE(handTo(t.store.places(), kNobody, kNobody, 0755));
                        }
                        return std::vector<std::string>{
                            "! <date> - Alpha was not updated to rotation 2! (the folder " +
                            thumbs + " cannot be opened (Permission denied))"};
                    },
                    1, false, 1,
                    [](RunFailure& t) {
                        return "turnvale: Alpha was not updated to rotation 2: the folder " +
                               t.alpha + "Rotation_2/thumbs cannot be opened (Permission denied)\n";
                    },
                    [](RunFailure& t) {
                        EXPECT_FALSE(fs::exists(t.live));
                        EXPECT_EQ(t.position("Site_1"), "2");
                    }},
        FailureCase{
            "ASetAsideJournalPastItsReadLimit", false,
            [](RunFailure& t) {
                const std::string hold = t.live + ".turnvale-" +
                                         std::to_string(RunFailure::deadProcess()) + "-aB3dE9.old";
                writeFile(hold, "the only old bytes");
                const std::string aside = t.journal() + ".untrusted";
                writeFile(aside, "x\t" + hold + "\n");
                fs::resize_file(aside, (size_t(64) << 20) + 1);
                return std::vector<std::string>{
                    "! <date> - The temporary files that an interrupted update left in the live "
                    "folder, " +
                    t.live + ", of the site, Alpha, stay in this run: the journal, " + aside +
                    ", cannot be read (File too large)!"};
            },
            1, false, 0, [](RunFailure&) { return std::string(); },
            [](RunFailure& t) {
                EXPECT_EQ(temporaries(t.live).size(), 1u);
                EXPECT_EQ(readFile(t.live + "index.html"), "page 2");
            }},
        FailureCase{"ALivePathThroughAFile", false,
                    [](RunFailure& t) {
                        writeFile(t.store.places() + "live", "a file");
                        return std::vector<std::string>{
                            "! <date> - Alpha was not updated to rotation 2! "
                            "(Cannot open " +
                            t.live + ": Not a directory)"};
                    },
                    1, false, 1,
                    [](RunFailure& t) {
                        return "turnvale: Alpha was not updated to rotation 2: Cannot open " +
                               t.live + ": Not a directory\n";
                    },
                    [](RunFailure& t) {
                        EXPECT_EQ(readFile(t.store.places() + "live"), "a file");
                        EXPECT_EQ(t.position("Site_1"), "2");
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
