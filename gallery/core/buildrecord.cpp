#include "gallery/core/buildrecord.h"

#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace gallery {
namespace fs = std::filesystem;

namespace {

// One line a record: size, modification time and name, the name with "\", CR and LF escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// A name a build writes: relative, without "." or ".." and without empty parts.
bool plainName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/')
        return false;
    for (const auto& part : fs::path(name))
        if (part == "." || part == ".." || part.empty())
            return false;
    return name.find("//") == std::string::npos;
}

// The numbers of a photo line: size, inode, the times and the hash; an old line has the times
// in nanoseconds and no hash.
bool readPhotoFields(std::istream& fields, TReadPhoto& photo, bool old, std::uint64_t& hash) {
    if (!(fields >> photo.size >> photo.inode))
        return false;
    if (old) {
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        if (!(fields >> modified >> changed))
            return false;
        photo.modified = {modified / 1000000000, modified % 1000000000};
        photo.changed = {changed / 1000000000, changed % 1000000000};
        return true;
    }
    return static_cast<bool>(fields >> photo.modified.seconds >> photo.modified.nanoseconds >>
                             photo.changed.seconds >> photo.changed.nanoseconds >> hash);
}

std::string hexKey(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return key;
}

constexpr std::string_view kFormatLine = "Galvora build record 2\n";
constexpr std::string_view kFolderLine = "Folder ";
// Starts the line of a photo the build read; older records have none, and older readers pass
// over such lines. The first form had times in nanoseconds and no hash; it is still read.
constexpr std::string_view kOldPhotoLine = "photo ";
constexpr std::string_view kPhotoLine = "photo2 ";
// Starts the line of a file the build wrote, with its time in seconds and nanoseconds; a line of
// the first form has bare numbers, the time in nanoseconds.
constexpr std::string_view kFileLine = "file ";
constexpr auto npos = std::string::npos;
// A record is a few lines a file; one far larger is no record of a build.
constexpr std::size_t kRecordLimit = std::size_t(64) << 20;

} // namespace

std::pair<std::string, std::string> splitName(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos)
        return {"", name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

TBuildRecord::TBuildRecord(const std::string& dataDirectory, const std::string& rotationFolder)
    : folder_(rotationFolder), dataDirectory_(dataDirectory) {
    std::error_code ec;
    if (dataDirectory.empty() || !fs::is_directory(dataDirectory, ec))
        return;
    // One key for every spelling of the folder.
    std::string key = fs::weakly_canonical(rotationFolder, ec).string();
    if (ec)
        key = rotationFolder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    key_ = key;
    name_ = hexKey(key);
    file_ = (fs::path(dataDirectory) / "builds").string() + "/" + fileName();
}

TBuildRecord::~TBuildRecord() = default;

std::string TBuildRecord::stageName() const {
    return name_ + ".stage";
}

std::string TBuildRecord::stageFolder() const {
    return file_.empty() ? std::string() : file_.substr(0, file_.size() - 4) + ".stage/";
}

std::string TBuildRecord::lockFile() const {
    return file_.empty() ? std::string() : file_.substr(0, file_.size() - 4) + ".lock";
}

int TBuildRecord::folder() const {
    if (records_ || file_.empty())
        return records_.get();
    platform::UniqueFd data;
    if ((folderError_ = platform::openFolder(AT_FDCWD, (dataDirectory_ + "/.").c_str(), data)) == 0)
        folderError_ = platform::openFolder(data.get(), "builds", records_);
    return folderError_ == 0 ? records_.get() : -1;
}

bool TBuildRecord::makeFolder() const {
    if (file_.empty())
        return false;
    if (folder() >= 0)
        return true;
    platform::UniqueFd data;
    if ((folderError_ = platform::openFolder(AT_FDCWD, (dataDirectory_ + "/.").c_str(), data)))
        return false;
    struct stat st {};
    if (::fstatat(data.get(), "builds", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        platform::bestEffort(platform::removeFile(data.get(), "builds"));
    // One there already is opened below; any other failure shows there.
    platform::bestEffort(platform::makeFolder(data.get(), "builds", 0777));
    folderError_ = platform::openFolder(data.get(), "builds", records_);
    return folderError_ == 0;
}

int TBuildRecord::site() const {
    if (!site_ && !folder_.empty() &&
        platform::openFolder(AT_FDCWD, (folder_ + ".").c_str(), site_) != 0)
        return -1;
    return site_.get();
}

std::string TBuildRecord::header() const {
    return std::string(kFormatLine) + std::string(kFolderLine) + escaped(key_) + "\n";
}

// Adds the files of a record or notes file to files, and its photos to photos when given;
// false when there is no such file, it is no regular file, it is too large or it belongs to
// another folder (or to an older format).
bool TBuildRecord::read(const std::string& name, TBuiltFiles& files, TReadPhotos* photos) const {
    std::string text;
    if (folder() < 0 || platform::readRegular(folder(), name.c_str(), text, kRecordLimit) != 0 ||
        text.rfind(header(), 0) != 0)
        return false;
    std::istringstream in(text.substr(header().size()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        const bool old = line.rfind(kOldPhotoLine, 0) == 0;
        if (old || line.rfind(kPhotoLine, 0) == 0) {
            TReadPhoto photo;
            std::uint64_t hash = 0;
            fields.ignore((old ? kOldPhotoLine : kPhotoLine).size());
            if (!photos || !readPhotoFields(fields, photo, old, hash) || fields.get() != ' ' ||
                !std::getline(fields, name))
                continue;
            if (!old)
                photo.hash = hash;
            name = unescaped(name);
            if (plainName(name) && name.find('/') == npos)
                (*photos)[name] = photo;
            continue;
        }
        TBuiltFile built;
        const bool timed = line.rfind(kFileLine, 0) == 0;
        if (timed)
            fields.ignore(kFileLine.size());
        if (!(fields >> built.size >> built.inode >> built.modified) ||
            (timed && !(fields >> built.modifiedNanoseconds)) || !(fields >> built.hash) ||
            fields.get() != ' ' || !std::getline(fields, name))
            continue;
        // The first form kept the time in nanoseconds.
        if (!timed) {
            built.modifiedNanoseconds = built.modified % 1000000000;
            built.modified /= 1000000000;
        }
        name = unescaped(name);
        if (plainName(name))
            files[name] = built;
    }
    return true;
}

std::string TBuildRecord::line(const std::string& name, const TBuiltFile& file) {
    return std::string(kFileLine) + std::to_string(file.size) + " " + std::to_string(file.inode) +
           " " + std::to_string(file.modified) + " " + std::to_string(file.modifiedNanoseconds) +
           " " + std::to_string(file.hash) + " " + escaped(name) + "\n";
}

std::string TBuildRecord::line(const std::string& name, const TReadPhoto& photo) {
    const auto time = [](const TFileTime& t) {
        return std::to_string(t.seconds) + " " + std::to_string(t.nanoseconds) + " ";
    };
    return std::string(kPhotoLine) + std::to_string(photo.size) + " " +
           std::to_string(photo.inode) + " " + time(photo.modified) + time(photo.changed) +
           std::to_string(photo.hash.value_or(0)) + " " + escaped(name) + "\n";
}

std::optional<TBuiltFiles> TBuildRecord::load() const {
    if (file_.empty())
        return std::nullopt;
    TBuiltFiles files;
    const bool recorded = read(fileName(), files);
    // Notes are newer than the record: a build stopped after it.
    if (!read(notesName(), files) && !recorded)
        return std::nullopt;
    return files;
}

// The notes file, open for appending, with its header. Anything but a regular file of this
// one name in its place (a link, a FIFO that would block the open, a second name of another
// file) is the build's own name and is replaced, never written through. 0 or the errno.
int TBuildRecord::openNotes(platform::UniqueFd& notes) const {
    if (!makeFolder())
        return folderError_;
    const int dir = folder();
    const std::string name = notesName();
    const auto own = [](const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; };
    int err = EEXIST;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !own(st) &&
            (err = platform::removeFile(dir, name.c_str())) != 0)
            break;
        platform::UniqueFd fd(platform::fileSystemCalls().openAt(
            dir, name.c_str(),
            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        if (!fd) {
            err = errno;
            continue;
        }
        if (::fstat(fd.get(), &st) != 0 || !own(st))
            continue;
        // Without its whole header the reader takes nothing of the file.
        if (st.st_size == 0 && (err = platform::writeAll(fd.get(), header())) != 0) {
            platform::bestEffort(platform::removeFile(dir, name.c_str()));
            return err;
        }
        notes = std::move(fd);
        return 0;
    }
    return err;
}

void TBuildRecord::note(const std::string& name) {
    const auto file = current(name);
    if (file_.empty() || !file)
        return;
    int err = notes_ ? 0 : openNotes(notes_);
    if (err == 0)
        err = platform::writeAll(notes_.get(), line(name, *file));
    if (err != 0)
        throw platform::FileError("Cannot write " + file_ +
                                  ".new: " + platform::describeError(err));
}

void TBuildRecord::save(const TBuiltFiles& files, const TReadPhotos& photos) {
    if (file_.empty())
        return;
    std::string text = header();
    for (const auto& [name, file] : files)
        text += line(name, file);
    for (const auto& [name, photo] : photos)
        text += line(name, photo);
    if (!makeFolder())
        throw platform::FileError("Cannot write " + file_ + ": its folder cannot be made");
    std::string before;
    const bool same =
        platform::readRegular(folder(), fileName().c_str(), before, text.size()) == 0 &&
        before == text;
    if (const int err =
            same ? 0 : platform::replaceDurably(folder(), fileName().c_str(), text, 0600))
        throw platform::FileError("Cannot write " + file_ + ": " + platform::describeError(err));
    notes_.reset();
    platform::bestEffort(platform::removeFile(folder(), notesName().c_str()));
}

std::optional<TBuiltFile> TBuildRecord::current(const std::string& name) const {
    if (!plainName(name) || site() < 0)
        return std::nullopt;
    const auto [parent, leaf] = splitName(name);
    platform::UniqueFd dir;
    platform::UniqueFd fd;
    TBuiltFile print;
    if (platform::openFolderBelow(site(), parent, dir) != 0 ||
        platform::openRegular(dir.get(), leaf.c_str(), fd) != 0 ||
        platform::fingerprintOpen(fd.get(), print) != 0)
        return std::nullopt;
    return print;
}

TReadPhotos TBuildRecord::photos() const {
    TBuiltFiles files;
    TReadPhotos photos;
    if (!file_.empty())
        read(fileName(), files, &photos);
    return photos;
}

std::optional<TReadPhoto> TBuildRecord::photo(const std::string& name, bool hashed) const {
    platform::UniqueFd fd;
    struct stat st {};
    if (!plainName(name) || name.find('/') != npos || site() < 0)
        return std::nullopt;
    // Its status alone is one look; its bytes are read only when they are asked for.
    if (!hashed &&
        (platform::fileSystemCalls().statAt(site(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
         !S_ISREG(st.st_mode)))
        return std::nullopt;
    if (hashed && platform::openRegular(site(), name.c_str(), fd, &st) != 0)
        return std::nullopt;
    const auto time = [](const timespec& t) {
        return TFileTime{std::int64_t(t.tv_sec), std::int64_t(t.tv_nsec)};
    };
    TReadPhoto photo{std::uint64_t(st.st_size), std::uint64_t(st.st_ino), time(st.st_mtim),
                     time(st.st_ctim), std::nullopt};
    if (hashed) {
        platform::Fingerprint print;
        if (platform::fingerprintOpen(fd.get(), st, print) != 0)
            return std::nullopt;
        photo.size = print.size;
        photo.hash = print.hash;
    }
    return photo;
}

// Each photo is looked at once by its status; one whose inode or times moved is read again
// for its bytes: only other bytes (or a photo gone) are a change. Another size is other bytes,
// and a record from before hashes were kept tells by the status.
std::optional<TPhotoChange> TBuildRecord::changedPhoto() const {
    for (const auto& [name, read] : photos()) {
        const auto now = photo(name, false);
        if (!now)
            return TPhotoChange{name, true};
        if (now->sameStatus(read))
            continue;
        if (now->size != read.size || !read.hash)
            return TPhotoChange{name, false};
        const auto bytes = photo(name, true);
        // Gone since, or no longer a regular file.
        if (!bytes)
            return TPhotoChange{name, !photo(name, false)};
        if (bytes->size != read.size || bytes->hash != read.hash)
            return TPhotoChange{name, false};
    }
    return std::nullopt;
}

std::set<std::string> TBuildRecord::stillWritten(const std::vector<std::string>& names) const {
    std::set<std::string> written;
    const auto files = names.empty() ? std::nullopt : load();
    if (!files || site() < 0)
        return written;
    for (const std::string& name : names) {
        const auto file = files->find(name);
        if (file != files->end() && name.find('/') == npos &&
            platform::stillWritten(site(), name.c_str(), file->second, platform::Inode::Same))
            written.insert(name);
    }
    return written;
}

TBuiltFiles TBuildRecord::removeStale(const TBuiltFiles& previous,
                                      const std::set<std::string>& keep) const {
    TBuiltFiles left;
    for (const auto& [name, file] : previous) {
        if (keep.count(name) || !plainName(name) || site() < 0)
            continue;
        const auto [parent, leaf] = splitName(name);
        platform::UniqueFd dir;
        if (platform::openFolderBelow(site(), parent, dir) != 0 ||
            !platform::stillWritten(dir.get(), leaf.c_str(), file, platform::Inode::Same))
            continue;
        if (platform::removeFile(dir.get(), leaf.c_str()) != 0)
            left[name] = file;
    }
    return left;
}

std::unique_ptr<platform::FileLock> lockRotationFolder(const std::string& dataDirectory,
                                                       const std::string& rotationFolder) {
    const TBuildRecord record(dataDirectory, rotationFolder);
    if (record.lockFile().empty())
        return nullptr;
    if (!record.makeFolder())
        throw platform::FileError("Cannot make the folder of " + record.lockFile());
    // Under the folder opened once, so that a build and a publish of one rotation always
    // meet at the same lock.
    return std::make_unique<platform::FileLock>(record.folder(), record.lockName(),
                                                std::chrono::milliseconds(0));
}

} // namespace gallery
