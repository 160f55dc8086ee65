#include "rotator/ui/turnvale_app.h"

#include "components/helpviewer.h"
#include "components/messageprompts.h"
#include "components/oneinstance.h"
#include "gallery/core/sitestore.h"
#include "platform/filelock.h"
#include "rotator/core/rotationengine.h"
#include "rotator/core/rotationlog.h"
#include "rotator/ui/commandline.h"
#include "rotator/ui/mainwindow.h"
#include "rotator/ui/turnvaleprompts.h"

#include "platform/roottrust.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rotator {
namespace {

bool haveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// An unattended run reports through its log; cron mails whatever reaches stderr, so Qt's own
// notes (no runtime folder, offscreen platform) stay out of it. Critical messages still pass.
void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// Root runs only an installation that root alone can change: the program file it runs, the
// data folder and the files of it that every run uses. Once root runs a program that another
// user could replace, no check inside it helps. "" when the run may go on, else why not.
std::string installationProblem(const std::string& dataDirectory) {
    if (::getuid() != 0 && ::geteuid() != 0)
        return "";
    const std::string problem = [&]() -> std::string {
        std::error_code ec;
        const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        const platform::UniqueFd running(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
        if (!running)
            return "the program file " + program + " cannot be checked: " + std::strerror(errno);
        if (std::string bad = platform::rootsOpenProblem(running.get(), program); !bad.empty())
            return bad;
        platform::UniqueFd data;
        std::string why;
        if (const int err = platform::openRootsFolder(dataDirectory, data, why))
            return why.empty() ? "the data folder " + dataDirectory + " cannot be opened: " +
                                     std::strerror(err)
                               : why;
        const std::string base = std::filesystem::path(program).filename().string();
        for (const std::string name : {"options.ini", "sites.ini"})
            if (std::string bad = platform::rootsEntryProblem(data.get(), name,
                                                              dataDirectory + name);
                !bad.empty())
                return bad;
        // Lock files are written in place or hold the locks every run waits for.
        for (const std::string& name : std::vector<std::string>{
                 ".galvora.lock", ".turnvale-rotation.lock", "." + base + ".lock"})
            if (std::string bad = platform::rootsEntryProblem(
                    data.get(), name, dataDirectory + name, platform::OneName::Required);
                !bad.empty())
                return bad;
        return platform::rootsEntryProblem(data.get(), "builds", dataDirectory + "builds",
                                           platform::OneName::Required, platform::Depth::Tree);
    }();
    // Root's cron must leave another user's installation to that user's crontab.
    return problem.empty() ? "" : "the installation in " + dataDirectory +
                                      " is not root's alone: " + problem + "; nothing was rotated";
}

// A publication keeps a descriptor open for each file it removes while half the soft limit
// allows: the soft limit goes up to the hard one.
void raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit)); // the lower limit serves too
    }
}

// Who the run acts for, once nothing inherited is kept: no descriptor beyond the standard
// three, and without root no capability beyond what the uid may do. nullopt (said on stderr)
// when the capabilities cannot be given up.
std::optional<ActingFor> whoActs() {
    platform::closeInheritedDescriptors();
    if (::geteuid() == 0)
        return ActingFor::Root;
    if (const int err = platform::dropCapabilities()) {
        std::fprintf(stderr, "turnvale: cannot give up the capabilities it was started with: "
                             "%s; nothing was rotated\n",
                     std::strerror(err));
        return std::nullopt;
    }
    return ActingFor::User;
}

// cron has no display: an unattended run needs none, a window for a user does. False (said
// on stderr) when there is none for a window.
bool displayReady(bool automaticMode) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || haveDisplay())
        return true;
    if (!automaticMode) {
        std::fprintf(stderr, "turnvale: no display (DISPLAY and WAYLAND_DISPLAY are not "
                             "set); start it with /ROTATE for an unattended run\n");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// An unattended run holds the rotation lock from before the single-instance check to its very
// end: two runs that meet at any point, whichever lock they meet first, never both rotate.
// False (said on stderr) when another rotation holds it; a lock that cannot be taken is left
// to the engine, which tries again and logs why it cannot.
bool lockUnattendedRun(const std::string& dataDirectory,
                       std::unique_ptr<platform::FileLock>& lock) {
    try {
        lock = std::make_unique<platform::FileLock>(
            RotationEngine::rotationLockFile(dataDirectory), std::chrono::milliseconds(0));
    } catch (const platform::LockTimeout&) {
        std::fprintf(stderr,
                     "turnvale: another rotation of the sites in %s is under way; nothing was "
                     "rotated\n",
                     dataDirectory.c_str());
        return false;
    } catch (const std::exception&) {
    }
    return true;
}

// After an unattended run: what cron mails, one line for each site that failed.
void reportUnattended(TfrmMain& window) {
    const auto say = [](const std::string& line) {
        std::fprintf(stderr, "turnvale: %s\n", oneLine(line).c_str());
    };
    // The log file belongs to the rotation that was under way: this run reports on stderr.
    if (window.anotherRotationRunning())
        for (const std::string& line : window.log().lines())
            say(line);
    for (const std::string& failure : window.failures())
        say(failure);
    for (const std::string& failure : window.logFailures())
        say(failure);
}

// The main window, run to its end; the exit status.
int runWindow(components::TOneInstance& oneInstance, const std::string& dataDirectory,
              const std::vector<std::string>& args, ActingFor actingFor, bool lockHeld) {
    components::MessageBoxPrompts boxes;
    SystemClock clock;
    TfrmMain window(dataDirectory,
                    {boxes, clock,
                     [](const std::string& url) {
                         QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
                     },
                     [&](int context) { components::showHelp(dataDirectory, context, boxes); },
                     nullptr},
                    actingFor);
    boxes.setParent(&window);

    QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, &window, [&window] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });

    window.FormCreate(args);
    window.setRotationLockHeld(lockHeld);
    window.show();
    const int status = QApplication::exec();
    if (!window.AutomaticMode())
        return status;
    reportUnattended(window);
    return window.unattendedExitStatus();
}

} // namespace

int turnvaleMain(int argc, char** argv) {
    const std::optional<ActingFor> actingFor = whoActs();
    raiseDescriptorLimit();
    if (!actingFor)
        return 1;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const TurnvaleCommandLine commandLine = parseCommandLine(args);
    if (!displayReady(commandLine.automaticMode))
        return 2;
    if (commandLine.automaticMode)
        qInstallMessageHandler(quietMessages);

    const std::string dataDirectory = gallery::programDataDirectory();
    if (const std::string refused = installationProblem(dataDirectory); !refused.empty()) {
        std::fprintf(stderr, "turnvale: %s\n", refused.c_str());
        return 1;
    }
    std::unique_ptr<platform::FileLock> rotationLock;
    if (commandLine.automaticMode && !lockUnattendedRun(dataDirectory, rotationLock))
        return 1;

    QApplication app(argc, argv);
    // Message boxes take their title from the application name.
    QApplication::setApplicationName("Galvora Pro Rotation Site Tool");

    components::TOneInstance oneInstance;
    oneInstance.CheckInstance();
    if (oneInstance.HandedOver() ||
        (commandLine.automaticMode && oneInstance.MetAnotherInstance())) {
        // The running instance only comes to the front; it rotates nothing for us.
        if (!commandLine.automaticMode)
            return 0;
        std::fprintf(stderr, "turnvale: another Turnvale is running; nothing was rotated\n");
        return 1;
    }
    return runWindow(oneInstance, dataDirectory, args, *actingFor, rotationLock != nullptr);
}

} // namespace rotator
