/*
 * Tests the single-instance component at two levels: pure functions first (the byte layout of the
 * hand-over block, instance names, the runtime folder, the one-component rule), then real
 * processes. The process tests copy the probe program into a private installation folder per test,
 * start it through Probe with settings passed in the environment, and read its stdout lines back
 * as events. A first start must report "checked first=1 handedover=0"; later starts must hand
 * their arguments over, exit 0 and never print "shown". The fixture owns every Probe, so TearDown
 * can resume stopped probes before destroying them.
 */
#include "components/oneinstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using components::TInstanceHandoverBlock;
using components::TOneInstance;

// A fresh folder of mode 0700 with a short path (socket paths have a length limit), removed
// at the end of the test.
class PrivateFolder {
public:
    // mkdtemp creates the folder with mode 0700 and replaces the XXXXXX in place, which is why the
    // pattern is a mutable string.
    PrivateFolder() {
        std::string pattern = (fs::temp_directory_path() / "oi-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~PrivateFolder() {
        // Errors are swallowed so that a folder already emptied or removed never throws from a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// How long a test waits for what a probe must do: long, since a loaded machine starts programs
// slowly; only a fault makes a test wait it out.
constexpr int kEventMs = 30000;

// Returns a one-element list holding count copies of letter, e.g. ('z', 3) gives {"zzz"}, used for
// arguments longer than a slot.
QStringList lettersTimes(char letter, int count) {
    return {QString(count, QChar(letter))};
}

// ---- the hand-over block ----

TEST(HandoverBlock, KeepsTheByteLayoutOfTheSharedBlock) {
    // The size 3018 equals 8 header bytes plus ten slots of 301 bytes each; each slot holds up to
    // 300 bytes and a terminating NUL.
    const QByteArray block = TInstanceHandoverBlock::encode({"ab", "c"});
    ASSERT_EQ(block.size(), 3018);
    // The first 32-bit little-endian word is expected to be zero here; the second holds the
    // argument count.
    EXPECT_EQ(qFromLittleEndian<qint32>(block.constData()), 0);
    EXPECT_EQ(qFromLittleEndian<qint32>(block.constData() + 4), 2);
    EXPECT_EQ(QByteArray(block.constData() + 8, 3), QByteArray("ab\0", 3));
    // The second argument starts one slot later, at 8 + 301 = 309, not right after the first one's
    // NUL.
    EXPECT_EQ(QByteArray(block.constData() + 8 + 301, 2), QByteArray("c\0", 2));
    // Everything after the second slot's first byte, including the unused slots, must be zero
    // bytes.
    EXPECT_EQ(block.mid(8 + 301 + 1).count('\0'), block.size() - (8 + 301 + 1));
}

TEST(HandoverBlock, CutsArgumentsToTheLimits) {
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QString("a%1").arg(i);
    // 299 ASCII letters plus a two-byte UTF-8 character make 301 bytes, one more than a slot
    // holds; cutting at 300 would split the character, so only the 299 letters arrive.
    const QString umlautAtTheCut = QString(299, 'x') + QString::fromUtf8("\xc3\xa9");
    struct Case {
        const char* name;
        QStringList sent;
        QStringList arrives;
    } cases[] = {
        {"none", {}, {}},
        {"twelve give ten", twelve, twelve.mid(0, 10)},
        {"400 characters give 300", lettersTimes('z', 400), lettersTimes('z', 300)},
        {"300 characters stay whole", lettersTimes('z', 300), lettersTimes('z', 300)},
        {"a character is never split", {umlautAtTheCut}, lettersTimes('x', 299)},
        {"text beyond ASCII",
         {QString::fromUtf8("\xc3\x9c\x62\x65r \xe2\x9c\x93"), ""},
         {QString::fromUtf8("\xc3\x9c\x62\x65r \xe2\x9c\x93"), ""}},
    };
    // Each case runs through encode and then decode, so the expectations describe what a receiver
    // actually sees.
    for (const Case& c : cases)
        EXPECT_EQ(TInstanceHandoverBlock::decode(TInstanceHandoverBlock::encode(c.sent)), c.arrives)
            << c.name;
}

TEST(HandoverBlock, ReadsADamagedBlockWithinBounds) {
    // Builds a full-size block of one fill byte with only the count field overwritten, so the
    // slots contain no NUL at all.
    auto withCount = [](qint32 count, char fill) {
        QByteArray block(TInstanceHandoverBlock::Size, fill);
        qToLittleEndian<qint32>(count, block.data() + 4);
        return block;
    };
    QStringList tenFull;
    for (int i = 0; i < 10; ++i)
        tenFull << QString(300, 'y');
    struct Case {
        const char* name;
        QByteArray block;
        QStringList arrives;
    } cases[] = {
        {"empty", QByteArray(), {}},
        {"short by one byte", withCount(1, 'y').left(3017), {}},
        {"negative count", withCount(-5, 'y'), {}},
        {"huge count, no NULs", withCount(1000, 'y'), tenFull},
    };
    // A block one byte short or with a negative count decodes to nothing; a count of 1000 is
    // capped at ten slots, and each slot without a NUL yields its 300 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(TInstanceHandoverBlock::decode(c.block), c.arrives) << c.name;
}

// ---- names and folders ----

TEST(InstanceNames, FollowTheProgramFileNameAndItsFolder) {
    using components::instanceBaseName;
    // The name depends on both the file name and its folder, and file names differ by case; "bin"
    // in "/opt/a" versus "a" in "/opt/bin" shows the parts are not simply joined.
    const fs::path bin = "/opt/a/bin";
    EXPECT_EQ(instanceBaseName("galvora", bin), instanceBaseName("galvora", bin));
    EXPECT_NE(instanceBaseName("galvora", bin), instanceBaseName("turnvale", bin));
    EXPECT_NE(instanceBaseName("galvora", bin), instanceBaseName("Galvora", bin));
    EXPECT_NE(instanceBaseName("galvora", bin), instanceBaseName("galvora", "/opt/b/bin"));
    EXPECT_NE(instanceBaseName("bin", "/opt/a"), instanceBaseName("a", "/opt/bin"));
    EXPECT_EQ(instanceBaseName("galvora", bin).rfind("galvora-", 0), 0u);

    // A hostile file name (path separators, a newline, 500 letters) still yields at most 33
    // characters from a lowercase-letter, digit, underscore and hyphen alphabet.
    const std::string odd = instanceBaseName("../a b\n/" + std::string(500, 'q'), bin);
    EXPECT_LE(odd.size(), 33u);
    EXPECT_EQ(odd.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"), std::string::npos)
        << odd;
}

TEST(InstanceNames, ProgramFileNameAndFolderAreTheRunningFiles) {
    // Both values come from the running executable, so this expects the test binary's own name and
    // canonical folder.
    EXPECT_EQ(components::instanceProgramFileName(), "oneinstance_test");
    EXPECT_EQ(components::instanceProgramFolder(), fs::canonical("/proc/self/exe").parent_path());
}

TEST(RuntimeFolder, UsesOnlyAPrivateFolderOfThisUser) {
    const PrivateFolder folder;
    const fs::path& root = folder.path();
    // The fallback is a per-user folder under root; every rejected XDG value must lead there, and
    // it must exist with mode 0700.
    const fs::path fallback = root / ("galvora-" + std::to_string(::getuid()));
    const fs::path privateDir = root / "private";
    const fs::path openDir = root / "open";
    const fs::path missing = root / "missing";
    fs::create_directory(privateDir);
    fs::create_directory(openDir);
    ::chmod(privateDir.c_str(), 0700);
    ::chmod(openDir.c_str(), 0755);

    struct Case {
        const char* name;
        const char* xdg;
        fs::path expected;
    } cases[] = {
        {"private XDG folder", privateDir.c_str(), privateDir},
        {"unset", nullptr, fallback},
        {"empty", "", fallback},
        {"relative", "private", fallback},
        {"readable by others", openDir.c_str(), fallback},
        {"missing", missing.c_str(), fallback},
    };
    // The fallback is created by the first case that needs it and reused by the later ones; the
    // lstat check shows it is a real folder, not a link.
    for (const Case& c : cases) {
        EXPECT_EQ(components::instanceRuntimeFolder(c.xdg, root), c.expected) << c.name;
        struct stat st {};
        if (c.expected == fallback) {
            ASSERT_EQ(::lstat(fallback.c_str(), &st), 0) << c.name;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        }
    }

    // A fallback left open is closed again; a link in its place is never followed.
    ::chmod(fallback.c_str(), 0755);
    // A fallback found with mode 0755 is tightened back to 0700 and still accepted.
    EXPECT_EQ(components::instanceRuntimeFolder(nullptr, root), fallback);
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove(fallback);
    fs::create_directory_symlink(privateDir, fallback);
    // With a symbolic link at the fallback's name, even one pointing at a private folder, no
    // folder is returned at all.
    EXPECT_EQ(components::instanceRuntimeFolder(nullptr, root), fs::path());
}

TEST(OneInstanceComponent, OnlyOnePerProcess) {
    {
        // Only one component may exist at a time in a process; a second constructor throws
        // std::logic_error while the first lives.
        TOneInstance first;
        try {
            TOneInstance second;
            ADD_FAILURE() << "a second component was accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Drop only one of these components on your form !");
        }
        // Defaults before any CheckInstance: bring-to-front on, halt off, and not yet the first
        // instance.
        EXPECT_TRUE(first.ShowOnNewInstance());
        EXPECT_FALSE(first.UseHaltToExit());
        EXPECT_FALSE(first.IsFirstInstance());
    }
    // Once the first is destroyed the slot is free again, so a new component can be built without
    // throwing.
    EXPECT_NO_THROW(TOneInstance again);
}

// ---- real processes ----

struct Event {
    // True when the probe printed "front" between the previous event and this one's "started"
    // line.
    bool front = false;
    QStringList params;
};

// One started probe program and what it printed so far.
class Probe {
public:
    Probe(const fs::path& program, const QStringList& args, const QProcessEnvironment& env) {
        process_.setProgram(QString::fromStdString(program.string()));
        process_.setArguments(args);
        process_.setProcessEnvironment(env);
        // Only stdout is captured for parsing; stderr goes straight to the test's own stderr.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted(kEventMs);
    }
    // A probe still running when its owner goes is killed, so no test leaves processes behind.
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    qint64 pid() const { return process_.processId(); }
    // Drains whatever is already buffered without waiting, then returns every complete line seen
    // so far.
    QStringList lines() {
        pump(0);
        return all_;
    }
    // Keeps pumping until the line appears, the deadline passes, or pump reports that nothing more
    // can come.
    bool waitForLine(const QString& line, int ms) {
        QDeadlineTimer deadline(ms);
        bool more = true;
        while (!all_.contains(line)) {
            if (!more || deadline.hasExpired())
                return false;
            more = pump(deadline.remainingTime());
        }
        return true;
    }
    // The next "started" report after the ones already taken.
    std::optional<Event> nextEvent(int ms) {
        QDeadlineTimer deadline(ms);
        bool more = true;
        for (;;) {
            // The scan starts at cursor_, so each "started" report is returned once, in order.
            for (qsizetype i = cursor_; i < all_.size(); ++i) {
                if (!all_[i].startsWith("started "))
                    continue;
                // "started " is eight characters, so mid(8) leaves the count, e.g. "started 2"
                // gives 2.
                const int count = all_[i].mid(8).toInt();
                // If the count's "arg" lines have not all arrived, the scan stops here rather than
                // skipping to a later report, and waits for more output.
                if (all_.size() < i + 1 + count)
                    break;
                Event event;
                event.front = i > cursor_ && all_.mid(cursor_, i - cursor_).contains("front");
                // "arg " is four characters, so mid(4) leaves the argument text itself.
                for (int k = 0; k < count; ++k)
                    event.params << all_[i + 1 + k].mid(4);
                cursor_ = i + 1 + count;
                return event;
            }
            if (!more || deadline.hasExpired())
                return std::nullopt;
            more = pump(deadline.remainingTime());
        }
    }
    // Waits for the exit, then reads any last output so that lines() is complete afterwards.
    bool finish(int ms) {
        const bool done = process_.waitForFinished(ms);
        pump(0);
        return done;
    }
    // A crash or kill gives -1, so only a normal exit with code 0 passes the hand-over checks.
    int exitCode() const {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    // Takes in what the probe printed; false when nothing more can come within ms.
    bool pump(qint64 ms) {
        bool more = true;
        // Waits only when nothing is buffered; once the process has stopped running no more can
        // come, which ends the callers' loops early.
        if (process_.bytesAvailable() == 0)
            more = process_.state() == QProcess::Running &&
                   process_.waitForReadyRead(static_cast<int>(std::max<qint64>(ms, 0)));
        partial_ += process_.readAllStandardOutput();
        qsizetype newline;
        // partial_ keeps a trailing piece without a newline until the rest of its line arrives.
        while ((newline = partial_.indexOf('\n')) >= 0) {
            all_ << QString::fromUtf8(partial_.left(newline));
            partial_.remove(0, newline + 1);
        }
        return more;
    }

    QProcess process_;
    QByteArray partial_;
    QStringList all_;
    qsizetype cursor_ = 0;
};

class OneInstanceProcesses : public ::testing::Test {
protected:
    // The application is created once for the whole suite and kept; argc and argv are static
    // because Qt keeps referring to them after construction.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "oneinstance_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
    }
    // Each test runs its own installation: a copy of the probe in a folder of its own, where
    // the lock files live.
    void SetUp() override {
        // The first folder serves as XDG_RUNTIME_DIR for the probes; the second is the
        // installation holding the copied probe and its lock files.
        runtime_ = folder_.path();
        program_ = install_.path() / "oneinstance_probe";
        // ONEINSTANCE_PROBE is the built probe's path; copying it gives each test an installation
        // with its own instance name.
        fs::copy_file(ONEINSTANCE_PROBE, program_);
    }
    void TearDown() override {
        // A probe left stopped by SIGSTOP is resumed first, so that clearing the list can kill it
        // and wait for its exit.
        for (auto& probe : probes_)
            if (probe->pid() > 0)
                ::kill(static_cast<pid_t>(probe->pid()), SIGCONT);
        probes_.clear();
    }

    // settings "NAME=value" set a variable, "-NAME" removes it.
    Probe& start(const QStringList& args, const QStringList& settings = {},
                 const fs::path& program = {}) {
        // Each probe starts from this process's environment with the runtime folder swapped in,
        // then applies the test's settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
        for (const QString& setting : settings)
            if (setting.startsWith('-'))
                env.remove(setting.mid(1));
            else
                env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        // The Probe lives on the heap in probes_, so the returned reference stays valid as more
        // probes are added.
        probes_.push_back(std::make_unique<Probe>(program.empty() ? program_ : program, args, env));
        return *probes_.back();
    }
    // A start that must become the first instance; the test ends here when it does not.
    Probe& startFirst(const QStringList& settings = {}) {
        Probe& first = start({}, settings);
        // Throwing instead of asserting lets a helper that returns a reference end the test as
        // failed.
        if (!first.waitForLine("checked first=1 handedover=0", kEventMs))
            throw std::runtime_error("the first start did not become the first instance");
        return first;
    }
    // A later start that must hand over and end at once with exit code 0, without a window.
    void expectHandedOver(Probe& later, const char* what) {
        // An assertion here returns only from this helper; the calling test goes on to its
        // remaining checks.
        ASSERT_TRUE(later.finish(kEventMs)) << what;
        EXPECT_EQ(later.exitCode(), 0) << what;
        EXPECT_FALSE(later.lines().contains("shown")) << what;
    }
    // The socket the first instance listens on, as its lock file names it.
    QString runningSocket() {
        // Takes the first line of the first ".lock" file found, and returns an empty string when
        // there is none.
        for (const auto& entry : fs::directory_iterator(install_.path()))
            if (entry.path().extension() == ".lock") {
                std::ifstream in(entry.path());
                std::string path;
                std::getline(in, path);
                return QString::fromStdString(path);
            }
        return {};
    }
    // Whether process pid holds the lock of the installation's gate, that is, is in its check;
    // read from the system's table of locks, so that looking takes nothing from the check.
    bool holdsGate(qint64 pid) {
        // The gate's name uses the canonical installation folder, since instance names depend on
        // the folder as well as the file name.
        const std::string base =
            components::instanceBaseName("oneinstance_probe", fs::canonical(install_.path()));
        struct stat st {};
        // Without a gate file there is nothing to hold, and its inode is needed to match entries
        // in the lock table.
        if (::stat((install_.path() / ("." + base + ".gate")).c_str(), &st) != 0)
            return false;
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
            std::istringstream fields(line);
            std::string id, kind, mode, access, device;
            qint64 holder = 0;
            // Fields are read in the order of the sample line above; the device field ends in
            // ":inode".
            fields >> id >> kind >> mode >> access >> holder >> device;
            // Only flock locks held by the given process on the gate's inode count.
            if (kind == "FLOCK" && holder == pid &&
                device.substr(device.rfind(':') + 1) == std::to_string(st.st_ino))
                return true;
        }
        return false;
    }
    // Polls done() until it holds, at most kEventMs.
    static bool waitUntil(const std::function<bool()>& done) {
        // Polls every 5 ms until done() holds, giving up after kEventMs.
        const QDeadlineTimer deadline(kEventMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The names in a folder.
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Sorted, so tests can compare whole lists and index by position.
        std::sort(names.begin(), names.end());
        return names;
    }

    // folder_ and install_ are removed by their destructors after TearDown, once all probes are
    // gone.
    PrivateFolder folder_;
    PrivateFolder install_;
    fs::path runtime_;
    fs::path program_;
    std::vector<std::unique_ptr<Probe>> probes_;
};

// A single first instance serves every case in turn; each later start must exit 0, say it handed
// over, and the first must see "front" before the event.
TEST_F(OneInstanceProcesses, LaterStartHandsItsArgumentsOverAndEnds) {
    Probe& first = startFirst();
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QString("arg%1").arg(i);
    struct Case {
        const char* name;
        QStringList sent;
        QStringList arrives;
    } cases[] = {
        {"twelve arguments deliver ten", twelve, twelve.mid(0, 10)},
        {"400 characters arrive as 300", lettersTimes('w', 400), lettersTimes('w', 300)},
        {"no arguments deliver an empty list", {}, {}},
        {"blanks and non-ASCII arrive whole",
         {QString::fromUtf8("two words \xc3\xa9t\xc3\xa9"), "/tmp/x y.jpg"},
         {QString::fromUtf8("two words \xc3\xa9t\xc3\xa9"), "/tmp/x y.jpg"}},
    };
    for (const Case& c : cases) {
        // Arguments are cut by the block limits, to ten values and to 300 bytes each, before they
        // reach the first instance.
        Probe& later = start(c.sent);
        expectHandedOver(later, c.name);
        EXPECT_TRUE(later.lines().contains("checked first=0 handedover=1")) << c.name;
        const std::optional<Event> event = first.nextEvent(kEventMs);
        ASSERT_TRUE(event) << c.name;
        EXPECT_TRUE(event->front) << c.name;
        EXPECT_EQ(event->params, c.arrives) << c.name;
    }
}

// With halt on, the later start ends inside CheckInstance, before printing its "checked" line, yet
// still exits with code 0.
TEST_F(OneInstanceProcesses, HaltEndsTheLaterStartInsideTheCheck) {
    Probe& first = startFirst();
    Probe& later = start({"one"}, {"PROBE_HALT=1"});
    expectHandedOver(later, "halt");
    // With halt on, the later start prints no lines at all.
    EXPECT_TRUE(later.lines().isEmpty()) << later.lines().join('|').toStdString();
    const std::optional<Event> event = first.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->params, QStringList{"one"});
}

// With ShowOnNewInstance off, only the event reaches the first instance; no "front" line precedes
// it.
TEST_F(OneInstanceProcesses, WithoutShowOnNewInstanceOnlyTheEventIsRaised) {
    Probe& first = startFirst({"PROBE_NO_FRONT=1"});
    expectHandedOver(start({"x"}), "no front");
    const std::optional<Event> event = first.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->front);
    EXPECT_EQ(event->params, QStringList{"x"});
}

// The probe's handler throws before calling the base, so that start raises no event and the next
// event seen is from "next".
TEST_F(OneInstanceProcesses, FailingEventHandlerDoesNotStopLaterHandOvers) {
    Probe& first = startFirst();
    expectHandedOver(start({"--probe-throw"}), "start whose event fails");
    expectHandedOver(start({"next"}), "next start");
    const std::optional<Event> event = first.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->params, QStringList{"next"});
}

// SIGKILL leaves the socket and lock file behind, but the kernel releases the lock, which lets the
// next start take over.
TEST_F(OneInstanceProcesses, KilledFirstInstanceIsReplacedAtOnce) {
    Probe& first = startFirst();
    ::kill(static_cast<pid_t>(first.pid()), SIGKILL);
    first.finish(kEventMs);

    // The full 10-s wait is in force: only the released lock can make this quick, even on a
    // loaded machine.
    QElapsedTimer clock;
    clock.start();
    Probe& second = start({"after kill"});
    ASSERT_TRUE(second.waitForLine("checked first=1 handedover=0", kEventMs));
    // 7000 ms stays well below the ten-second wait named above, so only the released lock can
    // explain passing.
    EXPECT_LT(clock.elapsed(), 7000);
    EXPECT_TRUE(second.waitForLine("shown", kEventMs));

    expectHandedOver(start({"third"}), "third start");
    const std::optional<Event> event = second.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->params, QStringList{"third"});
}

// With the hand-over wait cut to 1000 ms, a stopped first instance is replaced once that wait runs
// out.
TEST_F(OneInstanceProcesses, HungFirstInstanceIsTakenOverAfterTheWait) {
    const QStringList wait = {"PROBE_WAIT_MS=1000"};
    Probe& first = startFirst(wait);
    // The hung instance's socket is saved now, because a new first instance will rewrite the lock
    // file.
    const QString hungSocket = runningSocket();
    ASSERT_FALSE(hungSocket.isEmpty());
    ::kill(static_cast<pid_t>(first.pid()), SIGSTOP);

    QElapsedTimer clock;
    clock.start();
    Probe& second = start({"second"}, wait);
    // A third start arriving during the wait must reach the new instance, not the hung one:
    // it starts once the second is in its check (or past it, on a slow machine).
    ASSERT_TRUE(waitUntil([&] {
        // The third start waits until the second holds the gate or has finished its check, so it
        // queues behind the takeover instead of reaching the stopped instance.
        return holdsGate(second.pid()) || second.lines().contains("checked first=1 handedover=0");
    }));
    Probe& third = start({"third"}, wait);

    ASSERT_TRUE(second.waitForLine("checked first=1 handedover=0", kEventMs));
    // 900 ms rather than 1000 allows for timer slack while still showing that the wait was served.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_TRUE(second.waitForLine("shown", kEventMs));
    expectHandedOver(third, "third start");
    const std::optional<Event> event = second.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->params, QStringList{"third"});

    // Woken, the old instance reads the block left for it (answering a peer that is gone)
    // and does not take the place back.
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    // Resumed, the old instance delivers the block the second start left during its wait, so the
    // first event it reports carries "second".
    const std::optional<Event> late = first.nextEvent(kEventMs);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->params, QStringList{"second"});
    // New starts keep going to the second instance: the resumed one does not take the place back.
    expectHandedOver(start({"fourth"}, wait), "fourth start");
    const std::optional<Event> fourth = second.nextEvent(kEventMs);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->params, QStringList{"fourth"});

    // Its orderly end, asked for on its own socket, leaves the new instance's socket alone.
    QLocalSocket quit;
    // A hand-over block is written by hand to the old instance's own socket to make it quit.
    quit.connectToServer(hungSocket);
    ASSERT_TRUE(quit.waitForConnected(kEventMs));
    quit.write(TInstanceHandoverBlock::encode({"--probe-quit"}));
    ASSERT_TRUE(quit.waitForBytesWritten(kEventMs));
    ASSERT_TRUE(first.finish(kEventMs));
    EXPECT_EQ(first.exitCode(), 0);
    // After the old instance ends normally, the next start still reaches the second one, so its
    // cleanup left the second's socket intact.
    expectHandedOver(start({"fifth"}, wait), "fifth start");
    const std::optional<Event> fifth = second.nextEvent(kEventMs);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->params, QStringList{"fifth"});
}

TEST_F(OneInstanceProcesses, FirstInstanceEndingNormallyLeavesTheNextStartFirst) {
    // The "--probe-quit" start is handed over first and then makes the first instance exit with
    // code 0.
    Probe& first = startFirst();
    expectHandedOver(start({"--probe-quit"}), "quit request");
    ASSERT_TRUE(first.finish(kEventMs));
    EXPECT_EQ(first.exitCode(), 0);
    // No ".sock" entry may remain in the installation folder after a normal end.
    for (const auto& entry : fs::directory_iterator(install_.path()))
        EXPECT_NE(entry.path().extension(), ".sock") << entry.path();
    // A fresh start then becomes first instead of trying a dead socket.
    startFirst();
}

// The owner's lock file is written in place: a second name of a file outside at its name is
// replaced by a file of its own, and the outside file keeps its bytes.
TEST_F(OneInstanceProcesses, ALockFileWithASecondNameIsReplacedNotWrittenThrough) {
    Probe& first = startFirst();
    expectHandedOver(start({"--probe-quit"}), "quit request");
    ASSERT_TRUE(first.finish(kEventMs));
    fs::path lock;
    for (const auto& entry : fs::directory_iterator(install_.path()))
        if (entry.path().extension() == ".lock")
            lock = entry.path();
    ASSERT_FALSE(lock.empty());
    const PrivateFolder outside;
    const fs::path shared = outside.path() / "shared";
    std::ofstream(shared) << "outside bytes";
    fs::remove(lock);
    // The lock file's name now also names a file outside the installation, sharing its inode.
    fs::create_hard_link(shared, lock);
    startFirst();
    std::ifstream in(shared);
    // The outside file keeps its bytes, and its link count drops back to 1 because the lock's name
    // was replaced rather than written through.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside bytes");
    EXPECT_EQ(fs::hard_link_count(shared), 1u);
    // The new owner still records its socket in the lock file.
    EXPECT_FALSE(runningSocket().isEmpty());
}

// The lock lives beside the program: a start with another runtime folder, or none at all (as
// cron starts it, with another home too), still finds the running instance, and nothing is
// left in a runtime folder.
TEST_F(OneInstanceProcesses, StartsInAnyEnvironmentFindTheRunningInstance) {
    const PrivateFolder otherRuntime;
    const PrivateFolder otherHome;
    Probe& first = startFirst();
    struct Case {
        const char* name;
        QStringList settings;
    } cases[] = {
        {"another runtime folder", {"XDG_RUNTIME_DIR=" + QString::fromStdString(otherRuntime.path().string())}},
        {"cron: no runtime folder, another home",
         {"-XDG_RUNTIME_DIR", "HOME=" + QString::fromStdString(otherHome.path().string()),
          "PATH=/usr/bin:/bin"}},
    };
    for (const Case& c : cases) {
        Probe& later = start({c.name}, c.settings);
        expectHandedOver(later, c.name);
        const std::optional<Event> event = first.nextEvent(kEventMs);
        ASSERT_TRUE(event) << c.name;
        EXPECT_EQ(event->params, QStringList{c.name});
    }
    expectHandedOver(start({"--probe-quit"}), "quit request");
    ASSERT_TRUE(first.finish(kEventMs));
    // Neither runtime folder gets any entry, so every file of the instance lives beside the
    // program.
    EXPECT_EQ(namesIn(runtime_), std::vector<std::string>{});
    EXPECT_EQ(namesIn(otherRuntime.path()), std::vector<std::string>{});
    const std::vector<std::string> kept = namesIn(install_.path());
    ASSERT_EQ(kept.size(), 3u) << "the program and its two lock files";
    // Sorted, the two lock files come first and the probe program comes last.
    EXPECT_EQ(kept[2], "oneinstance_probe");
}

// Each installation (a program file in its own folder) has its own instance, so an open
// window of one never takes the start of another.
TEST_F(OneInstanceProcesses, CopiesInOtherFoldersOrUnderOtherNamesRunOnTheirOwn) {
    const PrivateFolder folder;
    const fs::path& copies = folder.path();
    fs::create_directories(copies / "elsewhere");
    const fs::path sameName = copies / "elsewhere" / "oneinstance_probe";
    const fs::path otherName = copies / "renamed_probe";
    const fs::path link = copies / "linked_probe";
    fs::copy_file(ONEINSTANCE_PROBE, sameName);
    fs::copy_file(ONEINSTANCE_PROBE, otherName);
    // A symbolic link to the same-name copy, to check that a start through the link counts as that
    // copy.
    fs::create_symlink(sameName, link);

    Probe& first = startFirst();
    // A copy in another folder and a renamed copy each become first on their own instead of
    // handing over to the test's installation.
    for (const fs::path& program : {sameName, otherName}) {
        Probe& own = start({}, {}, program);
        EXPECT_TRUE(own.waitForLine("checked first=1 handedover=0", kEventMs)) << program;
        EXPECT_TRUE(own.waitForLine("shown", kEventMs)) << program;
    }
    // A link to a program file is that program file.
    expectHandedOver(start({"through the link"}, {}, link), "start through a link");
    EXPECT_FALSE(first.nextEvent(500)) << "the first instance heard of nobody";
    // The probes are killed here, before the local folder holding their program files is removed
    // at the end of the body, which happens before TearDown.
    probes_.clear();
}

TEST_F(OneInstanceProcesses, StalledOrDamagedPeersDoNotBlockTheHandOver) {
    Probe& first = startFirst();
    const QString socketPath = runningSocket();
    ASSERT_FALSE(socketPath.isEmpty());

    // A peer that sends only 100 bytes, fewer than a block, and stays connected must not hold up
    // other peers.
    QLocalSocket stalled;
    stalled.connectToServer(socketPath);
    ASSERT_TRUE(stalled.waitForConnected(kEventMs));
    stalled.write(QByteArray(100, 'p'));
    ASSERT_TRUE(stalled.waitForBytesWritten(kEventMs));

    // A block 500 bytes too long, with a count of 1000 and no NULs, must be read within bounds.
    QByteArray damaged(TInstanceHandoverBlock::Size + 500, 'y');
    qToLittleEndian<qint32>(1000, damaged.data() + 4);
    QLocalSocket peer;
    peer.connectToServer(socketPath);
    ASSERT_TRUE(peer.waitForConnected(kEventMs));
    peer.write(damaged);
    ASSERT_TRUE(peer.waitForBytesWritten(kEventMs));
    ASSERT_TRUE(peer.bytesAvailable() > 0 || peer.waitForReadyRead(kEventMs));
    // The damaged peer still gets the one reply byte the test expects, showing its block was
    // taken.
    EXPECT_EQ(peer.read(1), QByteArray(1, 0x06));
    const std::optional<Event> event = first.nextEvent(kEventMs);
    ASSERT_TRUE(event);
    // Only ten arguments of 300 bytes each come out of the damaged block.
    ASSERT_EQ(event->params.size(), 10);
    EXPECT_EQ(event->params.back(), QString(300, 'y'));

    // A normal start still hands over while the stalled peer stays connected.
    expectHandedOver(start({"still served"}), "start beside a stalled peer");
    const std::optional<Event> served = first.nextEvent(kEventMs);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->params, QStringList{"still served"});
}

} // namespace
