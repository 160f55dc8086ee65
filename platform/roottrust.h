#pragma once
// What root may trust: a folder or file is used as root only when no other user can change
// the way to it from "/". Another user's folder is theirs to rearrange at any moment, so root
// does the work of such a folder as its owner instead.

#include "platform/filecore.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The first step of way that a user other than root can change, way.size() for none. A step
// is root's when root owns it and, for a folder, no one else may write in it: its group is
// root's or has no write bit, and others have none. A folder that others may write in
// passes only with the sticky bit and a next step of root's, which no one else can then
// rename or remove (a sticky folder as the last step does not pass; with a next step of
// another user's, that step is the one named).
size_t firstUntrustedStep(const std::vector<WayStep>& way);

// Why that step is not root's alone, naming it and its owner.
std::string untrustedStepText(const WayStep& step);

// The name of a user, its number when it has none.
std::string userName(uid_t uid);

// Opens the folder path (see openFolderWay) only when root alone can change the way to it;
// otherwise EPERM, with why naming the step. rest: as openFolderWay.
[[nodiscard]] int openRootsFolder(const std::string& path, UniqueFd& fd, std::string& why,
                                  std::string* rest = nullptr);

// Gives up root for good and becomes user uid (its groups, or group gid alone when it has no
// account), then checks that root cannot be taken back. 0 or the errno.
[[nodiscard]] int becomeUser(uid_t uid, gid_t gid);

} // namespace platform
