#pragma once
// A regular file open for reading, whose descriptor stays this program's own.

#include "platform/uniquefd.h"

#include <QFile>
#include <string>

namespace imaging {

// Opening never waits on a FIFO, and checks the file it opened, so nothing can be swapped in
// between. The descriptor is closed here once Qt is done with it, on the thread that opened it.
class TRegularFile : public QFile {
public:
    enum class TOpened { Yes, Failed, NotRegular };

    TRegularFile() = default;
    // Opens name, raising EPixelGraphic that names the cause otherwise.
    explicit TRegularFile(const std::string& name);
    ~TRegularFile() override;

    // Opens name, whose bytes need not be UTF-8.
    TOpened openRegular(const std::string& name);

private:
    void release();

    platform::UniqueFd fd_;
};

// The message for a file that is no regular file.
std::string NotRegularFileText(const std::string& name);

} // namespace imaging
