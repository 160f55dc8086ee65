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

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

// A run as root acts as the owner of the data folder, or trusts it only when it is root's
// alone. "" when the run may go on, else why not; note gets what the log is to say.
std::string actAsDataFolderOwner(const std::string& dataDirectory, std::string& note) {
    if (::getuid() != 0 && ::geteuid() != 0)
        return "";
    struct stat st {};
    if (::stat(dataDirectory.c_str(), &st) != 0)
        return "the data folder " + dataDirectory + " cannot be read: " + std::strerror(errno);
    if (st.st_uid == 0) {
        platform::UniqueFd fd;
        std::string why;
        if (platform::openRootsFolder(dataDirectory, fd, why) == EPERM)
            return "the data folder " + dataDirectory + " is root's, but " + why +
                   "; nothing was rotated";
        return "";
    }
    // Whoever owns the folder decides what its settings name: the run is theirs.
    const std::string user = platform::userName(st.st_uid);
    if (const int err = platform::becomeUser(st.st_uid, st.st_gid))
        return "cannot act as " + user + ", who owns the data folder " + dataDirectory + ": " +
               std::strerror(err) + "; nothing was rotated";
    if (const passwd* account = ::getpwuid(st.st_uid); account && account->pw_dir) {
        ::setenv("HOME", account->pw_dir, 1);
        ::setenv("USER", account->pw_name, 1);
        ::setenv("LOGNAME", account->pw_name, 1);
    }
    for (const char* rootsOwn : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XAUTHORITY"})
        ::unsetenv(rootsOwn);
    note =
        "Turnvale runs as the user " + user + ", who owns the data folder " + dataDirectory + ".";
    return "";
}

} // namespace

int turnvaleMain(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const TurnvaleCommandLine commandLine = parseCommandLine(args);

    // cron has no display: an unattended run needs none, a window for a user does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !haveDisplay()) {
        if (!commandLine.automaticMode) {
            std::fprintf(stderr, "turnvale: no display (DISPLAY and WAYLAND_DISPLAY are not "
                                 "set); start it with /ROTATE for an unattended run\n");
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (commandLine.automaticMode)
        qInstallMessageHandler(quietMessages);

    // An unattended run holds the rotation lock from before the single-instance check to its
    // very end: two runs that meet at any point, whichever lock they meet first, never both
    // rotate.
    const std::string dataDirectory = gallery::programDataDirectory();
    std::string runNote;
    if (const std::string refused = actAsDataFolderOwner(dataDirectory, runNote);
        !refused.empty()) {
        std::fprintf(stderr, "turnvale: %s\n", refused.c_str());
        return 1;
    }
    std::unique_ptr<platform::FileLock> rotationLock;
    if (commandLine.automaticMode) {
        try {
            rotationLock = std::make_unique<platform::FileLock>(
                RotationEngine::rotationLockFile(dataDirectory), std::chrono::milliseconds(0));
        } catch (const platform::LockTimeout&) {
            std::fprintf(stderr,
                         "turnvale: another rotation of the sites in %s is under way; nothing "
                         "was rotated\n",
                         dataDirectory.c_str());
            return 1;
        } catch (const std::exception&) {
            // The engine tries again and logs why it cannot.
        }
    }

    QApplication app(argc, argv);
    // Message boxes take their title from the application name.
    QApplication::setApplicationName("Galvora Pro Rotation Site Tool");

    components::TOneInstance oneInstance;
    oneInstance.CheckInstance();
    if (oneInstance.HandedOver() ||
        (commandLine.automaticMode && oneInstance.MetAnotherInstance())) {
        // The running instance only comes to the front; it rotates nothing for us.
        if (commandLine.automaticMode) {
            std::fprintf(stderr, "turnvale: another Turnvale is running; nothing was rotated\n");
            return 1;
        }
        return 0;
    }

    components::MessageBoxPrompts boxes;
    SystemClock clock;
    TfrmMain window(dataDirectory,
                    {boxes, clock,
                     [](const std::string& url) {
                         QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
                     },
                     [&](int context) { components::showHelp(dataDirectory, context, boxes); },
                     nullptr});
    boxes.setParent(&window);

    QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, &window, [&window] {
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });

    window.FormCreate(args);
    window.setRotationLockHeld(rotationLock != nullptr);
    window.setRunNote(runNote);
    window.show();
    const int status = app.exec();
    if (!window.AutomaticMode())
        return status;
    const auto say = [](const std::string& line) {
        std::fprintf(stderr, "turnvale: %s\n", oneLine(line).c_str());
    };
    // The log file belongs to the rotation that was under way: this run reports on stderr.
    if (window.anotherRotationRunning())
        for (const std::string& line : window.log().lines())
            say(line);
    // cron mails what reaches stderr: one line for each site that failed.
    for (const std::string& failure : window.failures())
        say(failure);
    for (const std::string& failure : window.logFailures())
        say(failure);
    return window.unattendedExitStatus();
}

} // namespace rotator
