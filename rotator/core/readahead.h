#pragma once
// The files of a rotation read by a thread of their own, in the order they are staged and a
// little ahead of it, so that reading the rotation folder overlaps writing the live folder.
// Only small regular files are read; whatever is not (a larger file, an error) is left for
// the staging to copy and meet itself, as if nothing had been read ahead.

#include "platform/filecore.h"
#include "rotator/core/publish.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rotator {

class ReadAhead {
public:
    // rotation: the rotation folder as opened (a copy is kept); names: the files below it, in
    // the order take will ask for them.
    ReadAhead(const std::string& rotationPath, int rotationFd, std::vector<std::string> names);
    // Stops the reading and waits for its thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // name's bytes, when name is the next file and was read whole; false otherwise, and the
    // caller reads it itself. Asked out of order, nothing more is read ahead.
    bool take(const std::string& name, platform::FileBytes& file);

private:
    void read();
    void stop();
    // Whether fewer than 1/share of the files and bytes that may be read ahead wait; under
    // mutex_.
    bool roomAhead(size_t share) const;

    struct Read {
        bool whole = false;
        platform::FileBytes file;
    };
    Publication::Folders rotation_;
    const std::vector<std::string> names_;
    size_t next_ = 0;      // the index of the name take expects; the caller's thread only
    bool stopped_ = false; // the same
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Read> ready_;
    size_t readyBytes_ = 0;
    bool ended_ = false; // the reading thread is done
    bool readerWaits_ = false;
    bool takerWaits_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace rotator
