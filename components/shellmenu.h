#pragma once
// The context menu of one file or folder: Open, Copy, Copy Path and Move to Trash.

#include "platform/prompts.h"

#include <QPoint>

#include <functional>
#include <string>

class QWidget;

namespace components {

enum class ShellCommand { Open, Copy, CopyPath, MoveToTrash };

struct ShellMenuServices {
    platform::Prompts& prompts;
    // Opens a file or folder with the desktop; true when it was started. Unset: the
    // desktop's default application.
    std::function<bool(const std::string& path)> open;
};

// Carries out command on the item at path; true when it succeeded. Copy puts the item on
// the clipboard as a file, Copy Path its path as text; Move to Trash asks first.
bool RunShellCommand(ShellCommand command, const std::string& path, ShellMenuServices& services);

// Shows the menu for the item at path at screenPoint (owned by owner) and carries out the
// command picked. False, with nothing shown, when path names no item; otherwise true unless
// the picked command failed (closing the menu without a command gives true).
bool ShowShellContextMenu(const std::string& path, QPoint screenPoint, QWidget* owner,
                          ShellMenuServices& services);

} // namespace components
