#include "components/helpviewer.h"

#include "components/urilist.h"
#include "platform/help.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

extern char** environ;

namespace components {
namespace {

// The opener runs in a shell of its own that leaves this process at once, so that neither
// waits for the other; the shell writes the opener's exit status to fd 3, its only descriptor
// beyond the standard three. The opener and the browser do not inherit fd 3.
constexpr const char* kWatchScript = "(\"$0\" \"$1\" 3>&-; echo $? >&3) &";

// Reads the status line until it comes, the pipe ends or the watch is over.
class OpenerWatch : public QObject {
public:
    OpenerWatch(int fd, OpenFailed failed)
        : QObject(QCoreApplication::instance()), fd_(fd), failed_(std::move(failed)),
          notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &OpenerWatch::readStatus);
        QTimer::singleShot(kOpenerWatchMs, this, &OpenerWatch::finish);
    }
    ~OpenerWatch() override {
        notifier_.setEnabled(false);
        ::close(fd_);
    }
    OpenerWatch(const OpenerWatch&) = delete;
    OpenerWatch& operator=(const OpenerWatch&) = delete;

private:
    void readStatus() {
        char buffer[16];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got > 0)
            status_.append(buffer, std::size_t(got));
        if (got > 0 && status_.find('\n') == std::string::npos)
            return;
        // The message may run an event loop of its own: the watch ends first.
        const OpenFailed failed = failed_;
        const bool failure = !status_.empty() && status_ != "0\n";
        finish();
        if (failure && failed)
            failed();
    }
    void finish() {
        if (done_)
            return;
        done_ = true;
        notifier_.setEnabled(false);
        deleteLater();
    }

    int fd_;
    OpenFailed failed_;
    QSocketNotifier notifier_;
    std::string status_;
    bool done_ = false;
};

} // namespace

bool openUrlWithDesktop(const std::string& url, const OpenFailed& failed) {
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty() || !QCoreApplication::instance())
        return false;
    // Parsed from its bytes: a percent-encoded byte that is not UTF-8 stays as it is.
    std::string target = QUrl::fromEncoded(QByteArray::fromStdString(url)).toEncoded().toStdString();
    std::string program = QFile::encodeName(opener).toStdString();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    // The shell gets no other descriptor of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    std::string script = kWatchScript;
    char* argv[] = {sh, dashC, script.data(), program.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    // The shell ends as soon as it has put the opener in the background.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    new OpenerWatch(pipeFds[0], failed);
    return true;
}

std::string browserNotStartedMessage(const std::string& page) {
    return "Could not start the web browser or the program that shows " + page +
           ".  Please open it yourself.";
}

bool openLocalPage(const std::string& page, const UrlOpener& open, platform::Prompts& prompts,
                   const std::string& anchor) {
    const OpenFailed failed = [&prompts, page] { prompts.warning(browserNotStartedMessage(page)); };
    std::string url = fileUri(page).toStdString();
    if (url.empty()) {
        failed();
        return false;
    }
    if (!anchor.empty())
        url += "#" + anchor;
    if (open(url, failed))
        return true;
    failed();
    return false;
}

void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts) {
    const std::string page = platform::helpPage(dataDirectory);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        prompts.information("Help is not installed: " + page);
        return;
    }
    openLocalPage(page, openUrlWithDesktop, prompts, platform::helpAnchor(context));
}

} // namespace components
