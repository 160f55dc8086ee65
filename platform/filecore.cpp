#include "platform/filecore.h"

#include "platform/filesystemcalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

FileSystemCalls& calls() {
    return fileSystemCalls();
}

// A 64-bit hash of a stream of bytes, the same however the stream is cut.
class ContentHash {
public:
    void add(const char* data, size_t size);
    std::uint64_t value() const;

private:
    void push(char c);
    void mix(std::uint64_t word);
    std::uint64_t hash_ = 0x243F6A8885A308D3ull;
    std::uint64_t length_ = 0;
    char pending_[8] = {};
    size_t fill_ = 0;
};

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kAttempts = 100;

[[nodiscard]] int statusOf(int fd, struct stat& st) {
    return calls().statAt(fd, "", &st, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The six letters of name number n of this process: n taken through a bijection of the
// 62^6 six-letter parts, keyed once per process, so that names given one after another do not
// follow one another.
std::string sixLetters(std::uint64_t n) {
    constexpr std::uint64_t kParts = 56800235584; // 62^6 = 2^6 * 31^6
    static const auto key = [] {
        std::random_device device;
        std::mt19937_64 random((std::uint64_t(device()) << 32) ^ device());
        std::uint64_t factor = 0;
        while (factor % 2 == 0 || factor % 31 == 0) // prime to 62^6
            factor = random() % kParts;
        return std::pair{factor, random() % kParts};
    }();
    auto x = std::uint64_t((unsigned __int128)key.first * (n % kParts) % kParts);
    x = (x + key.second) % kParts;
    std::string part(6, ' ');
    for (char& c : part) {
        c = kLetters[x % 62];
        x /= 62;
    }
    return part;
}

std::vector<char>& readBuffer() {
    thread_local std::vector<char> buffer(size_t(1) << 18);
    return buffer;
}

// Blocking again once the file is known to be regular: its reads must not end early with
// EAGAIN (a file lease, a network file system).
// Of the flags openRegular opens with, O_NONBLOCK is the only one F_SETFL changes.
[[nodiscard]] int makeBlocking(int fd) {
    return calls().fcntl(fd, F_SETFL, 0) == 0 ? 0 : errno;
}

bool wouldWait(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// One read of fd into data, from its position (at < 0) or from offset at: made again when a
// signal broke it off, and when it would wait, once fd is made blocking. The bytes read, or -1
// with errno set.
ssize_t readOnce(int fd, char* data, size_t size, off_t at) {
    for (;;) {
        const ssize_t n =
            at < 0 ? calls().read(fd, data, size) : calls().readAt(fd, data, size, at);
        if (n >= 0 || (errno != EINTR && !wouldWait(errno)))
            return n;
        if (errno != EINTR)
            if (const int err = makeBlocking(fd)) {
                errno = err;
                return -1;
            }
    }
}

// Hashes the regular file fd, of status st, from its position (from < 0) or from offset from,
// into print (print.size the bytes read). The last piece asks one byte beyond st's size, so
// that a read ending short shows the end in the same call.
[[nodiscard]] int hashRegular(int fd, const struct stat& st, off_t from, Fingerprint& print) {
    std::vector<char>& buffer = readBuffer();
    const std::uint64_t size = std::uint64_t(st.st_size);
    ContentHash hash;
    std::uint64_t done = 0;
    for (;;) {
        const size_t ask = done < size ? size_t(std::min<std::uint64_t>(buffer.size(),
                                                                          size - done + 1))
                                       : buffer.size();
        const ssize_t n = readOnce(fd, buffer.data(), ask, from < 0 ? -1 : from + off_t(done));
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        hash.add(buffer.data(), size_t(n));
        done += std::uint64_t(n);
        if (size_t(n) < ask && done >= size)
            break;
    }
    print = fingerprintOf(st, hash.value());
    print.size = done;
    return 0;
}

// Whether name in dir may be replaced: nothing there, a regular file or a symbolic link (which
// is replaced itself). st is filled when something is there.
[[nodiscard]] int replaceable(int dir, const char* name, struct stat& st, bool& exists) {
    exists = calls().statAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : kNotRegularFile;
}

std::string baseName(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The folder part of name ("" for none), kept so that a temporary lands beside its target.
std::string folderPart(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash ? std::string(name, size_t(slash - name) + 1) : std::string();
}

// The target of the link name in dir, whose status is st.
[[nodiscard]] int readLink(int dir, const char* name, const struct stat& st, std::string& target) {
    target.assign(size_t(st.st_size) + 2, '\0');
    const ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
    if (n < 0)
        return errno;
    if (n == 0 || size_t(n) >= target.size())
        return EINVAL; // changed while it was read
    target.resize(size_t(n));
    return 0;
}

void ContentHash::add(const char* data, size_t size) {
    length_ += size;
    for (; size > 0 && fill_ > 0; --size)
        push(*data++);
    for (; size >= 8; data += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);
        mix(word);
    }
    for (; size > 0; --size)
        push(*data++);
}

std::uint64_t ContentHash::value() const {
    constexpr std::uint64_t prime = 0x9E3779B97F4A7C15ull;
    std::uint64_t last = 0;
    std::memcpy(&last, pending_, fill_);
    std::uint64_t h = (hash_ ^ last ^ length_) * prime;
    return h ^ (h >> 32);
}

void ContentHash::push(char c) {
    pending_[fill_++] = c;
    if (fill_ == 8) {
        std::uint64_t word;
        std::memcpy(&word, pending_, 8);
        mix(word);
        fill_ = 0;
    }
}

void ContentHash::mix(std::uint64_t word) {
    hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15ull;
    hash_ ^= hash_ >> 29;
}

int noFollow(LastLink lastLink) {
    return lastLink == LastLink::Followed ? 0 : O_NOFOLLOW;
}

// Makes a new file as createTemporary does and fills it through fill(fd), which returns 0 or
// an errno; flushes and closes it. On failure nothing is left.
[[nodiscard]] int writeTemporary(int dir, Pattern pattern, mode_t perms, Flush flush,
                                 const std::function<int(int)>& fill, std::string& name) {
    UniqueFd fd;
    if (const int err = createTemporary(dir, pattern, perms, fd, name))
        return err;
    const int written = fill(fd.get());
    const int err = finishFile(fd.get(), flush, written);
    (void)fd.release();
    if (err != 0)
        calls().unlinkAt(dir, name.c_str(), 0);
    return err;
}

} // namespace

Fingerprint fingerprintOf(const struct stat& st, std::uint64_t hash) {
    return {std::uint64_t(st.st_size), std::uint64_t(st.st_ino), std::int64_t(st.st_mtim.tv_sec),
            hash, std::int64_t(st.st_mtim.tv_nsec)};
}

std::string describeError(int err) {
    if (err == kUnfollowedLink)
        return "it is a link in a sticky folder that everyone may write in, owned by neither "
               "the runner nor the folder's owner";
    return notRegularFile(err) ? "it is not a regular file" : std::strerror(err);
}

int openRegular(int dir, const char* name, UniqueFd& fd, struct stat* st, LastLink lastLink,
                Reads reads) {
    fd = UniqueFd(calls().openAt(
        dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow(lastLink), 0));
    if (!fd)
        return errno;
    struct stat own {};
    struct stat& status = st ? *st : own;
    int err = statusOf(fd.get(), status);
    if (err == 0)
        err = S_ISREG(status.st_mode)   ? (reads == Reads::Core ? 0 : makeBlocking(fd.get()))
              : S_ISDIR(status.st_mode) ? EISDIR
                                        : kNotRegularFile;
    if (err != 0)
        fd.reset();
    return err;
}

int openFolder(int dir, const char* name, UniqueFd& fd, LastLink lastLink) {
    fd = UniqueFd(
        calls().openAt(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow(lastLink), 0));
    return fd ? 0 : errno;
}

int readAll(int fd, const std::function<int(const char*, size_t)>& each, std::uint64_t size) {
    std::vector<char>& buffer = readBuffer();
    for (std::uint64_t done = 0; size == 0 || done < size;) {
        const ssize_t n = readOnce(fd, buffer.data(), buffer.size(), -1);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int err = each(buffer.data(), size_t(n)))
            return err;
        done += std::uint64_t(n);
    }
    return 0;
}

namespace {

// Reads fd into data as readAll does (size: as there), EFBIG beyond limit bytes. Nothing is
// reserved for the size the file claims: a file that grows while it is read is held to the
// same limit, and one that shrinks holds no memory it did not fill.
[[nodiscard]] int readInto(int fd, std::string& data, size_t limit, std::uint64_t size) {
    data.clear();
    const int err = readAll(
        fd,
        [&](const char* piece, size_t n) {
            if (n > limit - data.size())
                return EFBIG;
            data.append(piece, n);
            return 0;
        },
        size);
    if (err != 0)
        data.clear();
    return err;
}

} // namespace

int readRegular(int dir, const char* name, std::string& data, size_t limit, LastLink lastLink) {
    data.clear();
    UniqueFd fd;
    struct stat st {};
    if (const int err = openRegular(dir, name, fd, &st, lastLink))
        return err;
    if (std::uint64_t(st.st_size) > limit)
        return EFBIG;
    return readInto(fd.get(), data, limit, 0);
}

int writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = calls().write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

int copyBytes(int in, int out, int& readError,
              const std::function<void(const char*, size_t)>& seen, std::uint64_t size) {
    int writeErr = 0;
    const int err = readAll(
        in,
        [&](const char* data, size_t piece) {
            if (seen)
                seen(data, piece);
            return writeErr = writeAll(out, std::string_view(data, piece));
        },
        size);
    readError = writeErr == 0 ? err : 0;
    return err;
}

int finishFile(int fd, Flush flush, int err) {
    if (err == 0 && flush == Flush::Wait && calls().fsync(fd) != 0)
        err = errno;
    if (err == 0 && flush == Flush::Start)
        calls().startWriteBack(fd); // a hint: the wait that follows is what counts
    if (calls().close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

std::string nameUnder(Pattern pattern) {
    // Never the same name twice in a process (for 62^6 names): a name chosen for a file made
    // later is not taken by another one meanwhile.
    static std::atomic<std::uint64_t> given{0};
    return std::string(pattern.prefix) + sixLetters(given++) + std::string(pattern.suffix);
}

int createTemporary(int dir, Pattern pattern, mode_t perms, UniqueFd& fd, std::string& name) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = nameUnder(pattern);
        fd = UniqueFd(calls().openAt(dir, name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
        if (fd)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int copyToTemporary(int in, const struct stat& st, int dir, Pattern pattern, Flush flush,
                    Made& made) {
    made = Made{};
    ContentHash hash;
    struct stat written {};
    const auto fill = [&](int out) {
        // A copy of the size the source had when it was opened: no read is spent to learn
        // that its end is there.
        int err = copyBytes(
            in, out, made.readError,
            [&hash](const char* data, size_t size) { hash.add(data, size); },
            std::uint64_t(st.st_size));
        if (err == 0)
            err = statusOf(out, written);
        return err;
    };
    const int err = writeTemporary(dir, pattern, copyMode(st.st_mode), flush, fill, made.name);
    if (err == 0)
        made.print = fingerprintOf(written, hash.value());
    return err;
}

bool readSmallFile(int dir, const char* name, size_t limit, FileBytes& file) {
    UniqueFd fd;
    file.bytes.clear();
    if (openRegular(dir, name, fd, &file.st, LastLink::Refused, Reads::Core) != 0 ||
        std::uint64_t(file.st.st_size) > limit ||
        readInto(fd.get(), file.bytes, limit, std::uint64_t(file.st.st_size)) != 0)
        return false;
    ContentHash hash;
    hash.add(file.bytes.data(), file.bytes.size());
    file.hash = hash.value();
    return true;
}

int copyToTemporary(const FileBytes& file, int dir, Pattern pattern, Flush flush, Made& made) {
    made = Made{};
    struct stat written {};
    const auto fill = [&](int out) {
        int err = writeAll(out, file.bytes);
        if (err == 0)
            err = statusOf(out, written);
        return err;
    };
    const int err = writeTemporary(dir, pattern, copyMode(file.st.st_mode), flush, fill, made.name);
    if (err == 0)
        made.print = fingerprintOf(written, file.hash);
    return err;
}

bool noSecondName(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == EXDEV || err == ENOSYS;
}

int linkToTemporary(int dir, const char* name, Pattern pattern, Flush flush, Made& made) {
    made = Made{};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        made.name = nameUnder(pattern);
        if (calls().linkAt(dir, name, dir, made.name.c_str()) == 0)
            return 0;
        const int err = errno;
        if (err == EEXIST)
            continue;
        struct stat st {};
        if (!noSecondName(err) || calls().statAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return err;
        if (S_ISLNK(st.st_mode)) {
            const int linkErr = copyLink(dir, name, st, made.name.c_str());
            if (linkErr == EEXIST)
                continue;
            return linkErr;
        }
        if (!S_ISREG(st.st_mode))
            return err;
        UniqueFd in;
        if (const int openErr = openRegular(dir, name, in, &st))
            return openErr;
        const int copyErr = copyToTemporary(in.get(), st, dir, pattern, flush, made);
        made.copied = true;
        return copyErr;
    }
    return EEXIST;
}

int replaceDurably(int dir, const char* name, const std::function<int(int)>& fill, mode_t perms,
                   OldMode oldMode) {
    struct stat st {};
    bool exists = false;
    if (const int err = replaceable(dir, name, st, exists))
        return err;
    // A file rewritten keeps its permission bits, whatever the umask says.
    const bool keep = oldMode == OldMode::Kept && exists && S_ISREG(st.st_mode);
    std::string temporary;
    const std::string prefix = folderPart(name) + "." + baseName(name) + ".";
    const auto keepingFill = [&](int fd) {
        if (keep && calls().fchmod(fd, st.st_mode & 0777) != 0)
            return errno;
        return fill(fd);
    };
    if (const int err = writeTemporary(dir, {prefix}, keep ? mode_t(0600) : perms, Flush::Wait,
                                       keepingFill, temporary))
        return err;
    if (const int err = renameFile(dir, temporary.c_str(), dir, name)) {
        calls().unlinkAt(dir, temporary.c_str(), 0);
        return err;
    }
    const std::string folder = folderPart(name);
    return syncFolderAt(dir, folder.empty() ? "." : folder.c_str());
}

int replaceDurably(int dir, const char* name, std::string_view data, mode_t perms,
                   OldMode oldMode) {
    return replaceDurably(
        dir, name, [data](int fd) { return writeAll(fd, data); }, perms, oldMode);
}

int renameFile(int fromDir, const char* from, int toDir, const char* to, Target target) {
    if (target == Target::Replaced)
        return calls().renameAt(fromDir, from, toDir, to, 0) == 0 ? 0 : errno;
    if (calls().renameAt(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system that cannot refuse in the same call: asked first.
    struct stat st {};
    if (calls().statAt(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return errno != ENOENT ? errno : renameFile(fromDir, from, toDir, to, Target::Replaced);
}

int removeFile(int dir, const char* name) {
    return calls().unlinkAt(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

int syncFolder(int fd) {
    return calls().fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

int syncFolderAt(int dir, const char* name) {
    const int fd = calls().openAt(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    return finishFile(fd, Flush::None, syncFolder(fd));
}

int processUmask(mode_t& mask) {
    std::string status;
    if (const int err =
            readRegular(AT_FDCWD, "/proc/self/status", status, 1 << 20, LastLink::Followed))
        return err;
    const size_t at = status.find("\nUmask:");
    if (at == std::string::npos)
        return ENOTSUP;
    mask = mode_t(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    return 0;
}

int makeFolder(int dir, const char* name, mode_t mode) {
    return calls().mkdirAt(dir, name, mode) == 0 ? 0 : errno;
}

namespace {

// Opens the folder path below dir one level at a time into fd, left empty on failure; a
// missing level is made first with *mode when mode is given.
[[nodiscard]] int folderBelow(int dir, const std::string& path, const mode_t* mode, UniqueFd& fd) {
    UniqueFd at;
    if (const int err = openFolder(dir, ".", at))
        return err;
    for (size_t from = 0; from < path.size();) {
        const size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        from = slash + 1;
        if (part.empty())
            continue;
        if (part == "..")
            return EPERM;
        if (const int err = mode ? makeFolder(at.get(), part.c_str(), *mode) : 0;
            err != 0 && err != EEXIST)
            return err;
        UniqueFd next;
        if (const int err = openFolder(at.get(), part.c_str(), next))
            return err;
        at = std::move(next);
    }
    fd = std::move(at);
    return 0;
}

} // namespace

int openFolderBelow(int dir, const std::string& path, UniqueFd& fd) {
    return folderBelow(dir, path, nullptr, fd);
}

int makeFoldersBelow(int dir, const std::string& path, mode_t mode, UniqueFd& fd) {
    return folderBelow(dir, path, &mode, fd);
}

bool parseAccessAcl(std::string_view data, std::vector<AclEntry>& acl) {
    acl.clear();
    const auto word = [&](size_t at, size_t size) {
        std::uint32_t value = 0;
        for (size_t i = size; i-- > 0;)
            value = value << 8 | std::uint8_t(data[at + i]);
        return value;
    };
    constexpr size_t kHeader = 4, kEntry = 8;
    if (data.size() < kHeader || (data.size() - kHeader) % kEntry != 0 || word(0, 4) != 2)
        return false;
    for (size_t at = kHeader; at < data.size(); at += kEntry)
        acl.push_back({std::uint16_t(word(at, 2)), std::uint16_t(word(at + 2, 2)), word(at + 4, 4)});
    return true;
}

int readAccessAcl(int fd, std::vector<AclEntry>& acl) {
    acl.clear();
    // An O_PATH descriptor takes no attribute calls of its own; its /proc name does.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::string data(4 + 8 * 64, '\0');
    for (;;) {
        const ssize_t n = ::getxattr(name.c_str(), "system.posix_acl_access", data.data(),
                                     data.size());
        if (n >= 0) {
            data.resize(size_t(n));
            return parseAccessAcl(data, acl) ? 0 : EINVAL;
        }
        if (errno == ENODATA || errno == ENOTSUP)
            return 0;
        if (errno != ERANGE)
            return errno;
        const ssize_t size = ::getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0);
        if (size < 0)
            return errno;
        data.assign(size_t(size) + 8, '\0');
    }
}

int stepOf(int fd, const std::string& path, WayStep& step) {
    step.path = path;
    step.acl.clear();
    if (const int err = statusOf(fd, step.st))
        return err;
    // A link has no ACL; its /proc name would lead through it.
    return S_ISLNK(step.st.st_mode) ? 0 : readAccessAcl(fd, step.acl);
}

namespace {

// Opens the folder name in dir for passing through only.
[[nodiscard]] int openPassage(int dir, const char* name, UniqueFd& fd) {
    fd = UniqueFd(calls().openAt(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    return fd ? 0 : errno;
}

// The kernel's protected_symlinks rule for a link of status link in the folder dir.
bool followable(int dir, const struct stat& link) {
    struct stat folder {};
    if (statusOf(dir, folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// A walk from "/" to a folder: the folders reached, "/" first, each opened for search alone,
// with their names, and the parts of the path left, the next one last.
struct Walk {
    std::vector<UniqueFd> chain;
    std::vector<std::string> names;
    std::vector<std::string> parts;
    int links = 0;

    // The path of the folder reached, ending in "/".
    std::string here() const {
        std::string at = "/";
        for (const std::string& name : names)
            at += name + "/";
        return at;
    }
    // Puts the parts of text (the path, or a link's target) before those left.
    void push(const std::string& text) {
        for (size_t end = text.size(); end > 0;) {
            const size_t slash = text.rfind('/', end - 1);
            const size_t from = slash == std::string::npos ? 0 : slash + 1;
            if (end > from)
                parts.push_back(text.substr(from, end - from));
            end = slash == std::string::npos ? 0 : slash;
        }
    }
    std::string next() {
        std::string part = std::move(parts.back());
        parts.pop_back();
        return part;
    }
    // One folder up; "/" stays "/".
    void up() {
        if (chain.size() > 1) {
            chain.pop_back();
            names.pop_back();
        }
    }
    // Back at "/", for a link's absolute target.
    void restart() {
        chain.resize(1);
        names.clear();
    }
    // Enters next, the folder part in the one reached.
    void enter(UniqueFd next, const std::string& part) {
        chain.push_back(std::move(next));
        names.push_back(part);
    }
    // part and the parts left after it, as a path.
    std::string from(const std::string& part) const {
        std::string path = part;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            path += "/" + *it;
        return path;
    }
    // The folder reached, opened for reading now that it is no longer only passed through.
    [[nodiscard]] int reached(UniqueFd& fd) const { return openFolder(chain.back().get(), ".", fd); }
};

[[nodiscard]] int addStep(std::vector<WayStep>& way, const std::string& at, int dir) {
    way.emplace_back();
    return stepOf(dir, at, way.back());
}

// The link part of the folder reached, whose status is st, known as at: its target's parts
// come next, when the link may be followed.
[[nodiscard]] int followLink(Walk& walk, const std::string& part, const std::string& at,
                             const struct stat& st, std::vector<WayStep>& way) {
    const int dir = walk.chain.back().get();
    if (++walk.links > 40)
        return ELOOP;
    way.push_back({at, st, {}});
    if (!followable(dir, st))
        return kUnfollowedLink;
    std::string target;
    if (const int err = readLink(dir, part.c_str(), st, target))
        return err;
    if (target.front() == '/')
        walk.restart();
    walk.push(target);
    return 0;
}

// Passes into the folder part of the folder reached, known as at.
[[nodiscard]] int passInto(Walk& walk, const std::string& part, const std::string& at,
                           std::vector<WayStep>& way) {
    UniqueFd next;
    if (const int err = openPassage(walk.chain.back().get(), part.c_str(), next))
        return err;
    if (const int err = addStep(way, at, next.get()))
        return err;
    walk.enter(std::move(next), part);
    return 0;
}

} // namespace

int openFolderWay(const std::string& path, UniqueFd& fd, std::vector<WayStep>& way,
                  std::string* rest) {
    way.clear();
    if (path.empty() || path.front() != '/')
        return EINVAL;
    Walk walk;
    walk.chain.emplace_back();
    if (const int err = openPassage(AT_FDCWD, "/", walk.chain.back()))
        return err;
    if (const int err = addStep(way, "/", walk.chain.back().get()))
        return err;
    walk.push(path);
    while (!walk.parts.empty()) {
        const std::string part = walk.next();
        if (part == "." || part == "..") {
            if (part == "..")
                walk.up();
            continue;
        }
        const std::string at = walk.here() + part;
        struct stat st {};
        if (calls().statAt(walk.chain.back().get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT && rest) {
                *rest = walk.from(part);
                if (const int openErr = walk.reached(fd))
                    return openErr;
            }
            return err;
        }
        if (const int err = S_ISLNK(st.st_mode) ? followLink(walk, part, at, st, way)
                                                : passInto(walk, part, at, way))
            return err;
    }
    return walk.reached(fd);
}

int copyLink(int dir, const char* name, const struct stat& st, const char* to) {
    std::string target;
    if (const int err = readLink(dir, name, st, target))
        return err;
    return ::symlinkat(target.c_str(), dir, to) == 0 ? 0 : errno;
}

int fingerprintLink(int dir, const char* name, const struct stat& st, Fingerprint& print) {
    std::string target;
    if (const int err = readLink(dir, name, st, target))
        return err;
    ContentHash hash;
    hash.add(target.data(), target.size());
    print = fingerprintOf(st, hash.value());
    return 0;
}

int removeFolder(int dir, const char* name) {
    return calls().unlinkAt(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int listFolder(int fd, std::vector<FolderEntry>& entries) {
    entries.clear();
    UniqueFd copy(calls().fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        return errno;
    DIR* folder = ::fdopendir(copy.get());
    if (!folder)
        return errno;
    (void)copy.release();
    ::rewinddir(folder);
    errno = 0;
    while (const dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back({entry->d_name, entry->d_type});
    const int err = errno;
    ::closedir(folder);
    return err;
}

int listFolder(int fd, std::vector<std::string>& names) {
    std::vector<FolderEntry> entries;
    const int err = listFolder(fd, entries);
    names.clear();
    for (FolderEntry& entry : entries)
        names.push_back(std::move(entry.name));
    return err;
}

int emptyFolder(int fd) {
    std::vector<std::string> names;
    if (const int err = listFolder(fd, names))
        return err;
    int first = 0;
    for (const std::string& name : names)
        if (const int err = removeTree(fd, name.c_str()); err != 0 && first == 0)
            first = err;
    return first;
}

namespace {

// A folder on the way down a tree being removed: its name in the folder above, its identity,
// and the sub-folders in it still to be removed.
struct Level {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;
};

// Opens the folder name in dir and fills level with its name and identity.
[[nodiscard]] int enter(int dir, const std::string& name, UniqueFd& fd, Level& level) {
    if (const int err = openFolder(dir, name.c_str(), fd))
        return err;
    struct stat st {};
    if (const int err = statusOf(fd.get(), st))
        return err;
    level = {name, st.st_dev, st.st_ino, {}};
    return 0;
}

// Removes every file and link in the open folder fd; its folders are left in level.folders.
[[nodiscard]] int removeFiles(int fd, Level& level) {
    std::vector<std::string> names;
    if (const int err = listFolder(fd, names))
        return err;
    int first = 0;
    for (std::string& name : names) {
        if (calls().unlinkAt(fd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno == EISDIR || errno == EPERM)
            level.folders.push_back(std::move(name));
        else if (first == 0)
            first = errno;
    }
    return first;
}

} // namespace

// Walks down one folder at a time holding one descriptor, keeping only names and identities
// on the way, and climbs back through ".." checked against the identity it left, so that a
// chain of any depth is removed and a folder moved meanwhile cannot lead it elsewhere.
int removeTree(int dir, const char* name) {
    if (calls().unlinkAt(dir, name, 0) == 0 || errno == ENOENT)
        return 0;
    const int unlinkErr = errno;
    if (unlinkErr != EISDIR && unlinkErr != EPERM)
        return unlinkErr;
    UniqueFd fd;
    std::vector<Level> levels(1);
    // No folder: the unlink's own error says why it stays (an immutable file: EPERM).
    if (const int err = enter(dir, name, fd, levels.back()))
        return err == ENOTDIR ? unlinkErr : err;
    int first = removeFiles(fd.get(), levels.back());
    const auto keep = [&first](int err) {
        if (first == 0)
            first = err;
    };
    while (levels.size() > 1 || !levels.back().folders.empty()) {
        Level& level = levels.back();
        if (!level.folders.empty()) {
            const std::string child = std::move(level.folders.back());
            level.folders.pop_back();
            UniqueFd below;
            Level next;
            if (const int err = enter(fd.get(), child, below, next)) {
                // Gone, or no longer a folder: removed as what it is now.
                if (err != ENOENT && calls().unlinkAt(fd.get(), child.c_str(), 0) != 0 &&
                    errno != ENOENT)
                    keep(errno);
                continue;
            }
            keep(removeFiles(below.get(), next));
            fd = std::move(below);
            levels.push_back(std::move(next));
            continue;
        }
        UniqueFd above;
        struct stat st {};
        const Level& parent = levels[levels.size() - 2];
        if (const int err = openFolder(fd.get(), "..", above))
            return first != 0 ? first : err;
        if (const int err = statusOf(above.get(), st))
            return first != 0 ? first : err;
        if (st.st_dev != parent.device || st.st_ino != parent.inode)
            return first != 0 ? first : ESTALE; // moved while it was removed
        if (calls().unlinkAt(above.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            keep(errno);
        fd = std::move(above);
        levels.pop_back();
    }
    fd.reset();
    if (first != 0)
        return first;
    return calls().unlinkAt(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

bool sameBytes(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (statusOf(a, sa) != 0 || statusOf(b, sb) != 0 || sa.st_size != sb.st_size)
        return false;
    std::vector<char> other(readBuffer().size());
    bool same = true;
    const int err = readAll(a, [&](const char* data, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = calls().read(b, other.data(), size - done);
            if (n <= 0 || std::memcmp(data + done, other.data(), size_t(n)) != 0) {
                same = false;
                return EIO;
            }
            done += size_t(n);
        }
        return 0;
    });
    char extra = 0;
    return err == 0 && same && calls().read(b, &extra, 1) == 0;
}

int fingerprintOpen(int fd, Fingerprint& print) {
    struct stat st {};
    if (const int err = statusOf(fd, st))
        return err;
    return fingerprintOpen(fd, st, print);
}

int fingerprintOpen(int fd, const struct stat& st, Fingerprint& print) {
    return hashRegular(fd, st, -1, print);
}

int fingerprintFromStart(int fd, const struct stat& st, Fingerprint& print) {
    return hashRegular(fd, st, 0, print);
}

bool stillWritten(int dir, const char* name, const Fingerprint& print, Inode inode) {
    UniqueFd fd;
    struct stat st {};
    Fingerprint now;
    return openRegular(dir, name, fd, &st, LastLink::Refused, Reads::Core) == 0 &&
           stillWrittenOpen(fd.get(), st, print, inode, now);
}

bool stillWrittenOpen(int fd, const struct stat& st, const Fingerprint& print, Inode inode,
                      Fingerprint& now) {
    if (std::uint64_t(st.st_size) != print.size ||
        (inode == Inode::Same && std::uint64_t(st.st_ino) != print.inode))
        return false;
    return fingerprintOpen(fd, st, now) == 0 && now.size == print.size && now.hash == print.hash;
}

} // namespace platform
