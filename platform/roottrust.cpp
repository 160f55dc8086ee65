#include "platform/roottrust.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {
namespace {

bool othersMayWrite(const struct stat& st) {
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
}

std::string groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g && g->gr_name ? g->gr_name : std::to_string(gid);
}

} // namespace

size_t firstUntrustedStep(const std::vector<WayStep>& way) {
    for (size_t i = 0; i < way.size(); ++i) {
        const struct stat& st = way[i].st;
        if (st.st_uid != 0)
            return i;
        // A link's own mode means nothing: only its folder decides who may change it.
        if (S_ISLNK(st.st_mode) || !othersMayWrite(st))
            continue;
        if (!(st.st_mode & S_ISVTX) || i + 1 == way.size())
            return i;
        // The next step is then the one that is not root's: its owner could swap it.
        if (way[i + 1].st.st_uid != 0)
            return i + 1;
    }
    return way.size();
}

std::string untrustedStepText(const WayStep& step) {
    const struct stat& st = step.st;
    std::string text = (S_ISLNK(st.st_mode) ? "the link " : "the folder ") + step.path +
                       ", owned by " + userName(st.st_uid);
    if (st.st_uid != 0)
        return text;
    return text + ", can be changed by " +
           (st.st_mode & S_IWOTH ? std::string("every user")
                                 : "the members of the group " + groupName(st.st_gid));
}

std::string userName(uid_t uid) {
    const passwd* account = ::getpwuid(uid);
    return account && account->pw_name ? account->pw_name : std::to_string(uid);
}

int openRootsFolder(const std::string& path, UniqueFd& fd, std::string& why, std::string* rest) {
    std::vector<WayStep> way;
    why.clear();
    const int err = openFolderWay(path, fd, way, rest);
    if (const size_t at = firstUntrustedStep(way); at < way.size()) {
        fd.reset();
        why = untrustedStepText(way[at]);
        return EPERM;
    }
    return err;
}

int becomeUser(uid_t uid, gid_t gid) {
    const passwd* account = ::getpwuid(uid);
    const gid_t group = account ? account->pw_gid : gid;
    const int groups = account ? ::initgroups(account->pw_name, group) : ::setgroups(0, nullptr);
    if (groups != 0 || ::setgid(group) != 0 || ::setuid(uid) != 0)
        return errno;
    if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
        return EPERM;
    gid_t real = 0, effective = 0, saved = 0;
    uid_t ruid = 0, euid = 0, suid = 0;
    if (::getresgid(&real, &effective, &saved) != 0 || ::getresuid(&ruid, &euid, &suid) != 0)
        return errno;
    return real == group && effective == group && saved == group && ruid == uid && euid == uid &&
                   suid == uid
               ? 0
               : EPERM;
}

} // namespace platform
