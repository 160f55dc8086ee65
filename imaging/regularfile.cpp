/*
 * Opens a named file read-only as this QFile, over a descriptor kept in fd_. openRegular first
 * drops any earlier descriptor and then opens through platform::openRegular, following a final
 * link. It reports a non-regular file apart from any other failure, and the constructor turns each
 * of the two into its own EPixelGraphic message. Qt is told not to close the handle, so release
 * closes the QFile before fd_ is reset.
 */
#include "imaging/regularfile.h"

#include "imaging/messages.h"
#include "platform/filecore.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace imaging {

TRegularFile::TRegularFile(const std::string& name) {
    switch (openRegular(name)) {
    case TOpened::Yes:
        return;
    case TOpened::NotRegular:
        throw EPixelGraphic(NotRegularFileText(name));
    case TOpened::Failed:
        throw EPixelGraphic(GetPGLangStrS1(31, "Open " + name));
    }
}

TRegularFile::~TRegularFile() {
    release();
}

void TRegularFile::release() {
    close();
    fd_.reset();
}

TRegularFile::TOpened TRegularFile::openRegular(const std::string& name) {
    release();
    const int err =
        platform::openRegular(AT_FDCWD, name.c_str(), fd_, nullptr, platform::LastLink::Followed);
    if (platform::notRegularFile(err))
        return TOpened::NotRegular;
    if (err != 0 || !open(fd_.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        fd_.reset();
        return TOpened::Failed;
    }
    return TOpened::Yes;
}

std::string NotRegularFileText(const std::string& name) {
    return "The file, " + name +
           ", is not a regular file (it may be a pipe, a device or a folder), so it cannot be "
           "read";
}

} // namespace imaging
