/*
 * Decides whether root may rely on a folder or file. Each step of the way to it, with its stat
 * data and access ACL, is checked for an owner other than root and for writers granted by mode
 * bits or ACL entries. firstUntrustedStep drives these checks through otherWriter, and the text
 * helpers turn the failing step into a message with crontab advice. openRootsFolder and
 * rootsEntryProblem apply this to an opened folder and to entries in it, and can walk a whole
 * tree. dropCapabilities and closeInheritedDescriptors strip a run of its capabilities and
 * inherited descriptors.
 */
#include "platform/roottrust.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

std::string groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g && g->gr_name ? g->gr_name : std::to_string(gid);
}

// An ACL entry as getfacl writes it: "user:nobody:rwx".
std::string aclEntryText(const AclEntry& e) {
    // Only named user and group entries carry a name, so the owner's entry reads "user::rw-". Bits
    // 4, 2 and 1 map to r, w and x, so perm 6 gives "rw-".
    const bool user = e.tag == kAclUser;
    const std::string who = e.tag == kAclUser    ? userName(e.id)
                            : e.tag == kAclGroup ? groupName(e.id)
                                                 : std::string();
    std::string perm = "---";
    if (e.perm & 4)
        perm[0] = 'r';
    if (e.perm & 2)
        perm[1] = 'w';
    if (e.perm & 1)
        perm[2] = 'x';
    return std::string(user || e.tag == kAclUserObj ? "user:" : "group:") + who + ":" + perm;
}

// Who besides root may write through the access ACL acl of a file of group gid.
std::string aclWriter(const std::vector<AclEntry>& acl, gid_t gid) {
    // Without a mask entry, 7 leaves every entry as it is. With one, write must be in both:
    // user:nobody:rw- under a mask of r-x gives 6 & 5 & 2 = 0 and is passed over.
    std::uint16_t mask = 7;
    for (const AclEntry& e : acl)
        if (e.tag == kAclMask)
            mask = e.perm;
    // The first writer in ACL order is named. Entries for uid or gid 0, and the owning group when
    // the file's group is 0, count as root's.
    for (const AclEntry& e : acl) {
        if (!(e.perm & mask & 2))
            continue;
        const std::string through = " through its ACL entry " + aclEntryText(e);
        if (e.tag == kAclUser && e.id != 0)
            return "the user " + userName(e.id) + through;
        if (e.tag == kAclGroup && e.id != 0)
            return "the members of the group " + groupName(e.id) + through;
        if (e.tag == kAclGroupObj && gid != 0)
            return "the members of the group " + groupName(gid) + through;
    }
    return "";
}

std::string problemText(const std::string& path, int err) {
    return "the file " + path + " cannot be checked: " + std::strerror(err);
}

} // namespace

std::string otherWriter(const WayStep& step) {
    const struct stat& st = step.st;
    if (S_ISLNK(st.st_mode))
        return "";
    if (st.st_mode & S_IWOTH)
        return "every user";
    // With an ACL the group bits are its mask; the group's own entry says what it may do.
    if (!step.acl.empty())
        return aclWriter(step.acl, st.st_gid);
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0)
        return "the members of the group " + groupName(st.st_gid);
    return "";
}

// Example: "/", "/tmp" (root, sticky, mode 1777) and "/tmp/x" owned by uid 1000 gives 2. With x
// root's and writable by no one else, it gives 3, the size of way.
size_t firstUntrustedStep(const std::vector<WayStep>& way) {
    for (size_t i = 0; i < way.size(); ++i) {
        const struct stat& st = way[i].st;
        if (st.st_uid != 0)
            return i;
        if (otherWriter(way[i]).empty())
            continue;
        if (!S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX) || i + 1 == way.size())
            return i;
        // The next step is then the one that is not root's: its owner could swap it.
        if (way[i + 1].st.st_uid != 0)
            return i + 1;
    }
    return way.size();
}

// A step owned by another user is described by its owner alone. Root's steps add the other writer
// when there is one.
std::string untrustedStepText(const WayStep& step) {
    const struct stat& st = step.st;
    const char* kind = S_ISLNK(st.st_mode) ? "the link " : S_ISDIR(st.st_mode) ? "the folder "
                                                                              : "the file ";
    std::string text = kind + step.path + ", owned by " + userName(st.st_uid);
    if (st.st_uid != 0)
        return text;
    const std::string writer = otherWriter(step);
    return writer.empty() ? text : text + ", can be changed by " + writer;
}

std::string ownersCrontabAdvice(const WayStep& step) {
    if (step.st.st_uid == 0)
        return "make it root's alone, or run Turnvale from the crontab of the user who may "
               "change it";
    return "run Turnvale from the crontab of the user who owns it (crontab -u " +
           userName(step.st.st_uid) + ")";
}

std::string userName(uid_t uid) {
    const passwd* account = ::getpwuid(uid);
    return account && account->pw_name ? account->pw_name : std::to_string(uid);
}

// The way is checked over whatever steps openFolderWay filled in, even when it failed. An
// untrusted step closes fd, and EPERM then replaces any error it returned.
int openRootsFolder(const std::string& path, UniqueFd& fd, std::string& why, std::string* rest) {
    std::vector<WayStep> way;
    why.clear();
    const int err = openFolderWay(path, fd, way, rest);
    if (const size_t at = firstUntrustedStep(way); at < way.size()) {
        fd.reset();
        why = untrustedStepText(way[at]) + "; " + ownersCrontabAdvice(way[at]);
        return EPERM;
    }
    return err;
}

std::string rootsOpenProblem(int fd, const std::string& path, OneName oneName) {
    WayStep step;
    if (const int err = stepOf(fd, path, step))
        return problemText(path, err);
    // The step is judged as a way of one, so a writable sticky folder fails here, having no next
    // step.
    if (firstUntrustedStep({step}) == 0)
        return untrustedStepText(step) + "; " + ownersCrontabAdvice(step);
    if (oneName == OneName::Required && S_ISREG(step.st.st_mode) && step.st.st_nlink > 1)
        return "the file " + path + " has another name, through which it could be changed";
    return "";
}

std::string rootsEntryProblem(int dir, const std::string& name, const std::string& path,
                              OneName oneName, Depth depth) {
    // O_PATH with O_NOFOLLOW opens a symbolic link itself, not its target. A missing entry
    // (ENOENT) passes; any other open failure is a problem.
    UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? "" : problemText(path, errno);
    if (std::string problem = rootsOpenProblem(fd.get(), path, oneName); !problem.empty())
        return problem;
    struct stat st {};
    if (depth == Depth::Itself || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    UniqueFd folder;
    std::vector<std::string> names;
    // The folder is reopened as "." through the checked descriptor, so the listing is of that same
    // folder. The first problem found anywhere below ends the walk.
    if (const int err = openFolder(fd.get(), ".", folder); err != 0)
        return problemText(path, err);
    if (const int err = listFolder(folder.get(), names); err != 0)
        return problemText(path, err);
    for (const std::string& entry : names)
        if (std::string problem =
                rootsEntryProblem(folder.get(), entry, path + "/" + entry, oneName, depth);
            !problem.empty())
            return problem;
    return "";
}

int dropCapabilities() {
    // An EINVAL from clearing the ambient set is passed over, as the kernel gives it where that
    // set is not supported.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    // All-zero data clears the effective, permitted and inheritable sets, in every word; pid 0 is
    // the calling process.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return errno;
    // The sets are read back, so a capset that left any capability is reported as EPERM rather
    // than taken as done.
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, now) != 0)
        return errno;
    for (const __user_cap_data_struct& d : now)
        if (d.effective || d.permitted || d.inheritable)
            return EPERM;
    return 0;
}

void closeInheritedDescriptors() {
    // Nothing to do about a failure: it leaves what it could not close.
    const int closed = ::close_range(3, ~0U, 0);
    static_cast<void>(closed);
}

} // namespace platform
