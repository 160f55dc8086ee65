/*
 * Runs the shell commands for one file or folder and offers them as a popup menu. Each action
 * stores its command as an int in its data, and the picked one is passed to RunShellCommand.
 */
#include "components/shellmenu.h"

#include "components/helpviewer.h"
#include "components/urilist.h"
#include "platform/shelldelete.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

#include <sys/stat.h>

namespace components {

bool RunShellCommand(ShellCommand command, const std::string& path, ShellMenuServices& services) {
    switch (command) {
    case ShellCommand::Open:
        // A caller-supplied opener takes precedence over the desktop's default application.
        if (services.open)
            return services.open(path);
        return openLocalPage(path, openUrlWithDesktop, services.prompts);
    case ShellCommand::Copy:
        // Setting the mime data hands it to the clipboard, which replaces whatever it held before.
        QGuiApplication::clipboard()->setMimeData(fileListMimeData({path}));
        return true;
    case ShellCommand::CopyPath:
        QGuiApplication::clipboard()->setText(QString::fromStdString(path));
        return true;
    case ShellCommand::MoveToTrash:
        return platform::ShellDeleteFiles({path}, true, true, services.prompts);
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

bool ShowShellContextMenu(const std::string& path, QPoint screenPoint, QWidget* owner,
                          ShellMenuServices& services) {
    struct stat st {};
    // lstat is used rather than stat, so a symbolic link whose target is gone still gets a menu.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    QMenu menu(owner);
    menu.setObjectName("ShellContextMenu");
    const struct {
        ShellCommand command;
        const char* name;
        const char* text;
    } items[] = {
        {ShellCommand::Open, "Open", QT_TR_NOOP("&Open")},
        {ShellCommand::Copy, "Copy", QT_TR_NOOP("&Copy")},
        {ShellCommand::CopyPath, "CopyPath", QT_TR_NOOP("Copy &Path")},
        {ShellCommand::MoveToTrash, "MoveToTrash", QT_TR_NOOP("Move to &Trash")},
    };
    for (const auto& item : items) {
        QAction* action = menu.addAction(QString::fromLatin1(item.text));
        action->setObjectName(item.name);
        action->setData(static_cast<int>(item.command));
        // The separator goes in just before the trash action, setting it apart from the three
        // harmless commands.
        if (item.command == ShellCommand::MoveToTrash)
            menu.insertSeparator(action);
    }
    // exec blocks until the menu closes and returns null when it was dismissed without a choice.
    const QAction* picked = menu.exec(screenPoint);
    if (!picked)
        return true;
    return RunShellCommand(static_cast<ShellCommand>(picked->data().toInt()), path, services);
}

} // namespace components
