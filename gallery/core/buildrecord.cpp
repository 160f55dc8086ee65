#include "gallery/core/buildrecord.h"

#include "platform/filelock.h"
#include "platform/fileops.h"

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

// One line a record: size, inode, modification time, hash (hex) and name, the name with "\",
// CR and LF escaped.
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

// Records of old, "Folder " + key, give each file's size and time only.
constexpr std::string_view kFolderLine = "Folder2 ";
constexpr std::string_view kOldFolderLine = "Folder ";

} // namespace

TBuildRecord::TBuildRecord(const std::string& dataDirectory, const std::string& rotationFolder)
    : folder_(rotationFolder) {
    std::error_code ec;
    if (dataDirectory.empty() || !fs::is_directory(dataDirectory, ec))
        return;
    records_ = (fs::path(dataDirectory) / "builds").string() + "/";
    // One key for every spelling of the folder.
    std::string key = fs::weakly_canonical(rotationFolder, ec).string();
    if (ec)
        key = rotationFolder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    key_ = key;
    file_ = records_ + hexKey(key) + ".lst";
}

std::string TBuildRecord::stageFolder() const {
    return file_.empty() ? std::string() : file_.substr(0, file_.size() - 4) + ".stage/";
}

std::string TBuildRecord::lockFile() const {
    return file_.empty() ? std::string() : file_.substr(0, file_.size() - 4) + ".lock";
}

bool TBuildRecord::makeFolder() const {
    if (records_.empty())
        return false;
    std::error_code ec;
    fs::create_directories(records_, ec);
    return fs::is_directory(fs::symlink_status(records_, ec));
}

TBuildRecord::~TBuildRecord() {
    if (notes_ >= 0)
        ::close(notes_);
}

std::string TBuildRecord::header() const {
    return std::string(kFolderLine) + escaped(key_) + "\n";
}

// Adds the files of a record or notes file to files; false when there is no such file or it
// belongs to another folder.
bool TBuildRecord::read(const std::string& file, TBuiltFiles& files) const {
    std::string text;
    try {
        text = platform::readFile(file);
    } catch (const platform::FileError&) {
        return false;
    }
    const std::string oldHeader = std::string(kOldFolderLine) + escaped(key_) + "\n";
    const bool old = text.rfind(oldHeader, 0) == 0;
    if (!old && text.rfind(header(), 0) != 0)
        return false;
    std::istringstream in(text.substr(old ? oldHeader.size() : header().size()));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TBuiltFile built;
        std::string name;
        if (!(old ? fields >> built.size >> built.modified
                  : fields >> built.size >> built.inode >> built.modified >> std::hex >>
                        built.hash) ||
            fields.get() != ' ' || !std::getline(fields, name))
            continue;
        name = unescaped(name);
        if (plainName(name))
            files[name] = built;
    }
    return true;
}

std::string TBuildRecord::line(const std::string& name, const TBuiltFile& file) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(file.hash));
    return std::to_string(file.size) + " " + std::to_string(file.inode) + " " +
           std::to_string(file.modified) + " " + hash + " " + escaped(name) + "\n";
}

std::optional<TBuiltFiles> TBuildRecord::load() const {
    if (file_.empty())
        return std::nullopt;
    TBuiltFiles files;
    const bool recorded = read(file_, files);
    // Notes are newer than the record: a build stopped after it.
    if (!read(notesFile(), files) && !recorded)
        return std::nullopt;
    return files;
}

void TBuildRecord::note(const std::string& name) {
    const auto file = current(name);
    if (file_.empty() || !file)
        return;
    if (notes_ < 0) {
        if (!makeFolder())
            return;
        notes_ = ::open(notesFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        struct stat st {};
        if (notes_ >= 0 && ::fstat(notes_, &st) == 0 && st.st_size == 0)
            platform::writeAll(notes_, header());
    }
    if (notes_ >= 0)
        platform::writeAll(notes_, line(name, *file));
}

void TBuildRecord::save(const TBuiltFiles& files) {
    if (file_.empty())
        return;
    std::string text = header();
    for (const auto& [name, file] : files)
        text += line(name, file);
    if (!makeFolder())
        throw platform::FileError("Cannot write " + file_ + ": its folder cannot be made");
    platform::writeFileAtomic(file_, text);
    if (notes_ >= 0)
        ::close(notes_);
    notes_ = -1;
    ::unlink(notesFile().c_str());
}

std::optional<TBuiltFile> TBuildRecord::current(const std::string& name) const {
    platform::UniqueFd fd;
    TBuiltFile file;
    if (!plainName(name) || platform::openRegular(AT_FDCWD, (folder_ + name).c_str(), fd) != 0 ||
        platform::fingerprintOpen(fd.get(), file) != 0)
        return std::nullopt;
    return file;
}

bool TBuildRecord::stillBuilt(const std::string& name, const TBuiltFile& file) const {
    const std::string path = folder_ + name;
    if (file.hash != 0 || file.inode != 0)
        return platform::stillWritten(AT_FDCWD, path.c_str(), file, false);
    // An entry of an old record: its size and time.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           std::uint64_t(st.st_size) == file.size &&
           platform::fingerprintOf(st, 0).modified == file.modified;
}

TBuiltFiles TBuildRecord::removeStale(const TBuiltFiles& previous,
                                      const std::set<std::string>& keep) const {
    TBuiltFiles left;
    for (const auto& [name, file] : previous) {
        if (keep.count(name) || !stillBuilt(name, file) ||
            !platform::staysInside(folder_, folder_ + name))
            continue;
        if (::unlink((folder_ + name).c_str()) != 0)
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
    return std::make_unique<platform::FileLock>(record.lockFile(), std::chrono::milliseconds(0));
}

} // namespace gallery
