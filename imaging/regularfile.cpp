#include "imaging/regularfile.h"

#include "imaging/messages.h"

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
    fd_ = platform::UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_)
        return TOpened::Failed;
    struct stat st {};
    const bool regular = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
        if (open(fd_.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return TOpened::Yes;
    }
    fd_.reset();
    return regular ? TOpened::Failed : TOpened::NotRegular;
}

std::string NotRegularFileText(const std::string& name) {
    return "The file, " + name +
           ", is not a regular file (it may be a pipe, a device or a folder), so it cannot be "
           "read";
}

} // namespace imaging
