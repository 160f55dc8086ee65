#pragma once
// What root may trust: a folder or file is used as root only when no other user can change
// it or the way to it from "/". Another user's folder is theirs to rearrange at any moment, and
// a program in it is theirs to replace, so root leaves such an installation to its owner.

#include "platform/filecore.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Who besides root may write in step ("every user", "the members of the group g", an ACL entry
// of a user or group but root's), "" for no one. Only the owner decides for a link.
std::string otherWriter(const WayStep& step);

// The first step of way that a user other than root can change, way.size() for none. A step
// is root's when root owns it and no one else may write in it: its group is root's or has no
// write bit, others have none, and its access ACL lets no other user or group write. A folder
// that others may write in passes only with the sticky bit and a next step of root's, which no
// one else can then rename or remove (a sticky folder as the last step does not pass; with a
// next step of another user's, that step is the one named). A file is a last step like any.
size_t firstUntrustedStep(const std::vector<WayStep>& way);

// Why that step is not root's alone, naming it and its owner.
std::string untrustedStepText(const WayStep& step);

// What root is told to do about step instead: run Turnvale as the user who owns it.
std::string ownersCrontabAdvice(const WayStep& step);

// The name of a user, its number when it has none.
std::string userName(uid_t uid);

// Opens the folder path (see openFolderWay) only when root alone can change the way to it;
// otherwise EPERM, with why naming the step. rest: as openFolderWay.
[[nodiscard]] int openRootsFolder(const std::string& path, UniqueFd& fd, std::string& why,
                                  std::string* rest = nullptr);

// What is used in a folder root alone can change: whether name in dir (path) is root's alone
// as opened, never through a link. Nothing there passes; "" when it passes, else why not.
// oneName: a file written in place must have no other name, through which it would change
// elsewhere. tree: a folder's entries, at any depth, are judged too.
enum class OneName { Any, Required };
enum class Depth { Itself, Tree };
std::string rootsEntryProblem(int dir, const std::string& name, const std::string& path,
                              OneName oneName = OneName::Any, Depth depth = Depth::Itself);
// The same for the open file fd, known as path.
std::string rootsOpenProblem(int fd, const std::string& path, OneName oneName = OneName::Any);

// Gives up every capability of the process (effective, permitted, inheritable, ambient), so
// that a run does only what its uid may. 0 or the errno.
[[nodiscard]] int dropCapabilities();

// Closes every descriptor from 3 up that the process was started with.
void closeInheritedDescriptors();

} // namespace platform
