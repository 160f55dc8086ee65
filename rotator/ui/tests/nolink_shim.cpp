// Put under a program with LD_PRELOAD: a file system that takes no hard links, as vfat and
// many FUSE mounts are.

#include <cerrno>

extern "C" {

int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

} // extern "C"
