#include "components/oneinstance.h"

#include "platform/uniquefd.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace components {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char Ack = 0x06;
// Connections the first instance serves at once; more are refused, not queued in memory.
constexpr int MaxConnections = 16;
constexpr std::size_t MaxSocketPath = sizeof(sockaddr_un::sun_path);
constexpr std::size_t MaxLockContent = MaxSocketPath + 1;

std::atomic<long long> handoverWaitMs{10000};
TOneInstance* current = nullptr;

std::chrono::milliseconds handoverWait() {
    return std::chrono::milliseconds(handoverWaitMs);
}

// The gate is held by a start for its whole check, hand-over included, so it may be busy for
// one full hand-over wait.
std::chrono::milliseconds gateWait() {
    return 2 * handoverWait() + 1s;
}

using platform::UniqueFd;

// The owner's lock file is written in place (the socket's path), so only a regular file of
// this one name serves; anything else there (a second name of another file, a FIFO) is
// replaced by a new file, never written through.
UniqueFd openLockFile(const fs::path& path, int extraFlags = 0) {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | extraFlags;
    UniqueFd fd(::open(path.c_str(), flags, 0600));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
        fd.reset();
        if (::unlink(path.c_str()) == 0)
            fd = UniqueFd(::open(path.c_str(), flags | O_EXCL, 0600));
    }
    return fd;
}

bool tryLock(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool lockWithin(int fd, std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    for (;;) {
        if (tryLock(fd))
            return true;
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Hidden, as the lock files are: the data folder is the user's too.
std::string socketNameFor(const std::string& base) {
    return "." + base + "-" + std::to_string(::getpid()) + ".sock";
}

bool isPrivateFolder(const fs::path& folder, bool followLink) {
    struct stat st {};
    const int result = followLink ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st);
    return result == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The owner's lock file names its socket by its whole path, since a start in another
// environment may keep its sockets elsewhere. Anything else found there is ignored, so a
// damaged file never points the check at a file that is not one of our sockets: its name
// must be ours and its folder the lock's own or a private folder of this user.
fs::path readSocketPath(int fd, const std::string& base, const fs::path& lockFolder) {
    char buffer[MaxLockContent];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return {};
    const fs::path path(std::string(buffer, static_cast<std::size_t>(n)));
    const std::string name = path.filename().string();
    const std::string prefix = "." + base + "-";
    const std::string suffix = ".sock";
    if (!path.is_absolute() || path.lexically_normal() != path ||
        name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return {};
    if (path.parent_path() != lockFolder && !isPrivateFolder(path.parent_path(), true))
        return {};
    return path;
}

bool writeSocketPath(int fd, const fs::path& path) {
    const std::string text = path.string();
    if (text.size() >= MaxLockContent || ::ftruncate(fd, 0) != 0)
        return false;
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}

// Sends the block to the running instance and waits for its one-byte answer, all within one
// hand-over wait.
bool handOver(const fs::path& socketPath, const QStringList& params) {
    const QDeadlineTimer deadline(handoverWait());
    QLocalSocket socket;
    socket.connectToServer(qPath(socketPath));
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(TInstanceHandoverBlock::encode(params));
    while (socket.bytesToWrite() > 0)
        if (deadline.hasExpired() || !socket.waitForBytesWritten(remainingMs(deadline)))
            return false;
    while (socket.bytesAvailable() < 1)
        if (deadline.hasExpired() || !socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == Ack;
}

} // namespace

struct TOneInstance::Impl {
    UniqueFd ownerLock; // held for life by the first instance
    std::unique_ptr<QLocalServer> server;
};

// ---- hand-over block ----

QByteArray TInstanceHandoverBlock::encode(const QStringList& params) {
    QByteArray block(Size, '\0');
    const int count = static_cast<int>(std::min<qsizetype>(params.size(), MaxParams));
    qToLittleEndian<qint32>(count, block.data() + 4);
    for (int i = 0; i < count; ++i) {
        const QByteArray utf8 = params[i].toUtf8();
        qsizetype length = std::min<qsizetype>(utf8.size(), ParamChars);
        // Never end inside a multi-byte character: back up over continuation bytes.
        if (length < utf8.size())
            while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
                --length;
        std::memcpy(block.data() + 8 + i * ParamSlot, utf8.constData(),
                    static_cast<std::size_t>(length));
    }
    return block;
}

QStringList TInstanceHandoverBlock::decode(const QByteArray& block) {
    QStringList params;
    if (block.size() < Size)
        return params;
    const qint32 count =
        std::clamp<qint32>(qFromLittleEndian<qint32>(block.constData() + 4), 0, MaxParams);
    for (int i = 0; i < count; ++i) {
        const char* slot = block.constData() + 8 + i * ParamSlot;
        const void* nul = std::memchr(slot, '\0', ParamSlot);
        const qsizetype length = nul ? static_cast<const char*>(nul) - slot : ParamChars;
        params.append(QString::fromUtf8(slot, length));
    }
    return params;
}

// ---- naming and folders ----

fs::path instanceRuntimeFolder(const char* xdgRuntimeDir, const fs::path& tmpRoot) {
    if (xdgRuntimeDir && *xdgRuntimeDir) {
        const fs::path xdg(xdgRuntimeDir);
        if (xdg.is_absolute() && isPrivateFolder(xdg, true))
            return xdg;
    }
    const fs::path fallback = tmpRoot / ("galvora-" + std::to_string(::getuid()));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else's folder, or a link planted in a shared /tmp, is never used.
    struct stat st {};
    if (::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(fallback.c_str(), 0700) != 0)
        return {};
    return isPrivateFolder(fallback, false) ? fallback : fs::path();
}

std::string instanceBaseName(const std::string& programFileName, const fs::path& programFolder) {
    std::string readable;
    for (char c : programFileName) {
        if (readable.size() == 16)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        readable += plain ? c : '_';
    }
    // A NUL cannot occur in either part, so no two pairs give the same text.
    const QByteArray identity = QByteArray::fromStdString(programFolder.string()) + '\0' +
                                QByteArray::fromStdString(programFileName);
    const QByteArray hash =
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16);
    return readable + "-" + hash.toStdString();
}

std::string instanceProgramFileName() {
    std::error_code error;
    std::string name = fs::read_symlink("/proc/self/exe", error).filename().string();
    // A program file replaced while it runs still counts as the same program.
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() &&
        name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.resize(name.size() - deleted.size());
    return name;
}

fs::path instanceProgramFolder() {
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    const fs::path resolved = fs::weakly_canonical(folder, error);
    return error ? folder : resolved;
}

// ---- the component ----

TOneInstance::TOneInstance(QObject* parent) : QObject(parent) {
    if (current)
        throw std::logic_error("Drop only one of these components on your form !");
    impl_ = std::make_unique<Impl>();
    current = this;
}

TOneInstance::~TOneInstance() {
    // The server goes first (it removes its socket file), then the lock that guards it.
    impl_->server.reset();
    impl_->ownerLock.reset();
    current = nullptr;
}

void TOneInstance::setHandoverWaitForTesting(std::chrono::milliseconds wait) {
    handoverWaitMs = std::clamp<long long>(wait.count(), 1, 10000);
}

bool TOneInstance::IsFirstInstance() const {
    return impl_->server != nullptr;
}

bool TOneInstance::CheckInstance() {
    if (checked_)
        return IsFirstInstance();
    checked_ = true;
    QStringList params;
    if (QCoreApplication::instance())
        params = QCoreApplication::arguments().mid(1);
    try {
        handedOver_ = runCheck(params);
    } catch (const std::exception& e) {
        // Whatever went wrong, the program still runs, only without the hand-over.
        impl_->server.reset();
        impl_->ownerLock.reset();
        std::fprintf(stderr, "single instance check: %s\n", e.what());
    }
    if (handedOver_)
        endThisStart();
    return IsFirstInstance();
}

namespace {

// The folder of the lock files: the installation's own folder, which every start of it finds
// whatever its environment (cron has no runtime folder), so nothing of finished runs gathers
// in /tmp. A folder that cannot be written falls back to the per-user runtime folder.
std::pair<fs::path, UniqueFd> openGate(const std::string& base) {
    const fs::path own = instanceProgramFolder();
    if (UniqueFd gate = openLockFile(own / ("." + base + ".gate")))
        return {own, std::move(gate)};
    const fs::path runtime = instanceRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
    if (runtime.empty())
        return {};
    return {runtime, openLockFile(runtime / ("." + base + ".gate"))};
}

// The folder of this instance's socket: the lock's folder unless the path would be too long
// for a socket, then the runtime folder.
fs::path socketFolder(const fs::path& lockFolder, const std::string& base) {
    const auto fits = [&](const fs::path& folder) {
        return !folder.empty() && (folder / socketNameFor(base)).string().size() < MaxSocketPath;
    };
    if (fits(lockFolder))
        return lockFolder;
    fs::path runtime = instanceRuntimeFolder(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
    if (!fits(runtime))
        runtime = instanceRuntimeFolder(nullptr, "/tmp");
    return fits(runtime) ? runtime : fs::path();
}

} // namespace

// Every change of owner happens under the gate lock, so exactly one start becomes the first
// and a start that takes over cannot race another.
bool TOneInstance::runCheck(const QStringList& params) {
    const std::string base = instanceBaseName(instanceProgramFileName(), instanceProgramFolder());
    const auto [folder, gate] = openGate(base);
    if (!gate)
        return false;
    if (!tryLock(gate.get())) {
        // Another start is in its own check right now.
        metAnotherInstance_ = true;
        if (!lockWithin(gate.get(), gateWait()))
            return false;
    }

    const fs::path ownerPath = folder / ("." + base + ".lock");
    UniqueFd owner = openLockFile(ownerPath);
    if (!owner)
        return false;
    if (!tryLock(owner.get())) {
        // A first instance holds the lock: hand over to it.
        metAnotherInstance_ = true;
        const fs::path running = readSocketPath(owner.get(), base, folder);
        if (!running.empty() && handOver(running, params))
            return true;
    }

    fs::path fresh;
    if (tryLock(owner.get())) {
        // No first instance alive (the kernel released a dead one's lock): take its lock file.
        const fs::path stale = readSocketPath(owner.get(), base, folder);
        if (!stale.empty())
            QLocalServer::removeServer(qPath(stale));
        impl_->ownerLock = std::move(owner);
    } else {
        // The first instance is alive but did not answer in time. Its lock cannot be had, so
        // a fresh lock file replaces the old one, and later starts find this instance.
        fresh = folder / ("." + base + ".lock." + std::to_string(::getpid()));
        ::unlink(fresh.c_str());
        impl_->ownerLock = openLockFile(fresh, O_EXCL);
        if (impl_->ownerLock && !tryLock(impl_->ownerLock.get()))
            impl_->ownerLock.reset();
    }
    if (!impl_->ownerLock || !listenAt(socketFolder(folder, base), base) ||
        (!fresh.empty() && ::rename(fresh.c_str(), ownerPath.c_str()) != 0)) {
        // Without a server this instance must not hold the lock, or later starts would wait
        // for an answer that never comes.
        impl_->server.reset();
        impl_->ownerLock.reset();
        if (!fresh.empty())
            ::unlink(fresh.c_str());
    }
    return false;
}

// Listens on a socket of this process's own name, so an older instance that ends later
// removes only its own socket file; the owner's lock file names the socket.
bool TOneInstance::listenAt(const fs::path& folder, const std::string& base) {
    if (folder.empty())
        return false;
    const fs::path path = folder / socketNameFor(base);
    QLocalServer::removeServer(qPath(path)); // left by an ended process of our pid
    impl_->server = std::make_unique<QLocalServer>();
    if (!impl_->server->listen(qPath(path)) || !writeSocketPath(impl_->ownerLock.get(), path))
        return false;
    impl_->server->setMaxPendingConnections(MaxConnections);
    connect(impl_->server.get(), &QLocalServer::newConnection, this,
            &TOneInstance::acceptConnections);
    return true;
}

void TOneInstance::acceptConnections() {
    QLocalServer* server = impl_->server.get();
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (server->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() >
            MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(TInstanceHandoverBlock::Size);
        // A peer that never sends its block is dropped.
        QTimer::singleShot(handoverWait(), socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readBlock(socket); });
        readBlock(socket);
    }
}

void TOneInstance::readBlock(QLocalSocket* socket) {
    if (socket->bytesAvailable() < TInstanceHandoverBlock::Size)
        return;
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QStringList params =
        TInstanceHandoverBlock::decode(socket->read(TInstanceHandoverBlock::Size));
    // The answer goes out before the event: a slow handler must not make the later start
    // think this instance hangs and start a second one.
    socket->write(&Ack, 1);
    socket->flush();
    socket->disconnectFromServer();
    try {
        DoInstanceStarted(params);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "instance started handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "instance started handler failed\n");
    }
}

void TOneInstance::DoInstanceStarted(const QStringList& params) {
    if (showOnNewInstance_)
        emit BringToFront();
    emit OnInstanceStarted(params);
}

void TOneInstance::endThisStart() {
    if (useHaltToExit_)
        std::exit(0);
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace components
