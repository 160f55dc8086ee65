/*
 * Reads Windows metafiles (with or without a placeable header) and enhanced metafiles, checks
 * every record and trims the data to its end record, then renders it to a QImage. LoadMetafile
 * fills a TMetafileFacts with the checked data, a size in pixels at 96 dpi and the first palette
 * found. PlayMetafile draws those facts either through a function set by PlayMetafilesInProcess or
 * in a separate metaplay process that runs under memory, processor and wall-clock limits and
 * exchanges a request and the pixels over a socket. The readers size the graphic from the palette
 * count, paint the picture onto its canvas and report progress through Steps. The limits and the
 * in-process function are process-wide statics shared by every reader.
 */
#include "imaging/metafile.h"

#include "imaging/canvas.h"
#include "imaging/progressscope.h"

#include <QIODevice>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <uemf_safe.h>
#include <unistd.h>

namespace imaging {

namespace {

constexpr std::uint32_t placeableKey = 0x9AC6CDD7;
// Ten 16-bit words plus a checksum word, exactly what DefaultPlaceableHeader writes.
constexpr int placeableSize = 22;
// Nine 16-bit words, matching the headerWords value that checkWmf requires.
constexpr int wmfHeaderSize = 18;
// Both formats' frames are converted to pixels at this resolution.
constexpr int screenDpi = 96;
constexpr int emfMinHeader = 88;
// Only an enhanced header at least this long contains the pixel-format fields at offsets 88 and 92
// that loadEmf clears.
constexpr int emfPixelFormatHeader = 100;
constexpr int emfSignatureAt = 40;
constexpr std::uint32_t emfSignature = 0x464D4520; // " EMF"
// 2^28 bytes. A seekable stream with more left than this is read as empty and then fails every
// size check.
constexpr std::int64_t maxInput = std::int64_t{1} << 28;

// These messages are thrown as they are, not taken from the message table, so they are never
// translated.
const char* const invalidText = "Invalid Metafile";
const char* const timeText = "Invalid Metafile: drawing it takes too long";
const char* const memoryText = "Invalid Metafile: drawing it needs too much memory";
// The player's exit status when its memory limit refused an allocation.
constexpr int playerOutOfMemory = 3;

// Builds the value byte by byte, so the result does not depend on the host's byte order. The
// uint8_t casts keep negative chars from sign-extending.
std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) |
                                      (static_cast<std::uint8_t>(p[1]) << 8));
}
std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
// Reinterprets the unsigned word; bytes FF FF give -1, which is how the signed bounding-box
// coordinates are read.
std::int16_t s16(const char* p) {
    return static_cast<std::int16_t>(le16(p));
}
std::int32_t s32(const char* p) {
    return static_cast<std::int32_t>(le32(p));
}
void put16(QByteArray& b, std::uint32_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

// Overwrites four bytes in place without growing the array, so the caller must make sure at + 3 is
// inside the data.
void setLe32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// llround rounds halves away from zero, so 7 / 2 gives 4.
std::int64_t roundedDiv(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(a) / static_cast<double>(b)));
}

QByteArray readAll(QIODevice& stream) {
    QByteArray data;
    // A sequential stream has no size to ask for, so up to maxInput bytes are read. A seekable
    // stream whose position is past its end gives a negative count, which is clamped to 0 below.
    const std::int64_t left = stream.isSequential() ? maxInput : stream.size() - stream.pos();
    if (left > maxInput)
        return data;
    data = stream.read(static_cast<qint64>(std::max<std::int64_t>(left, 0)));
    return data;
}

// Takes the first three bytes of a four-byte palette entry as red, green and blue; the fourth byte
// is ignored.
ColorRef entryColor(const char* p) {
    return rgb(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
               static_cast<std::uint8_t>(p[2]));
}

// --- WMF ---

constexpr std::uint16_t metaEof = 0x0000;
// The only function numbers checkWmf looks into; every other record is checked for its size alone.
constexpr std::uint16_t metaCreatePalette = 0x00F7;
constexpr std::uint16_t metaSelectObject = 0x012D;
constexpr std::uint16_t metaDeleteObject = 0x01F0;
constexpr std::uint16_t metaSelectPalette = 0x0234;

// Checks the placeable header, the metafile header and every record of data (placeable header
// first). Cuts data after the end record.
bool checkWmf(QByteArray& data, TMetafileFacts& facts) {
    if (data.size() < placeableSize + wmfHeaderSize)
        return false;
    // The placeable header's first ten words XORed together must equal the eleventh word at byte
    // 20.
    const char* p = data.constData();
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= le16(p + 2 * i);
    if (le32(p) != placeableKey || checksum != le16(p + 20))
        return false;
    // The bounding box is read as signed words at bytes 6 to 12, and the units per inch at byte
    // 14. Zero units per inch would make the pixel size a division by zero.
    const int left = s16(p + 6), top = s16(p + 8), right = s16(p + 10), bottom = s16(p + 12);
    const int inch = le16(p + 14);
    if (inch == 0 || right <= left || bottom <= top)
        return false;

    const char* h = p + placeableSize;
    const std::uint16_t type = le16(h), headerWords = le16(h + 2), version = le16(h + 4);
    const std::uint16_t objects = le16(h + 10);
    // Record sizes are counted in words. Starting at 3 words (the 6-byte minimum record) keeps the
    // maximum-record field at least that large.
    std::uint32_t maxRecord = 3;
    // Accepts header type 1 or 2, nine header words, and version 0x100 or 0x300 only.
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x100 && version != 0x300))
        return false;

    std::vector<ColorRef> palette;
    bool ended = false;
    qsizetype at = placeableSize + wmfHeaderSize;
    while (!ended) {
        // Each record needs at least its 6-byte prefix: a 32-bit size in words followed by the
        // function word.
        if (data.size() - at < 6)
            return false;
        const char* r = p + at;
        // The size is in words, so it is doubled into bytes in 64 bits, where even the largest
        // 32-bit count cannot overflow. Example: size 3 gives 6 bytes and no parameters.
        const std::int64_t bytes = std::int64_t{le32(r)} * 2;
        const std::uint16_t function = le16(r + 4);
        if (bytes < 6 || bytes > data.size() - at)
            return false;
        maxRecord = std::max(maxRecord, le32(r));
        const std::int64_t params = (bytes - 6) / 2;
        switch (function) {
        case metaEof:
            ended = true;
            break;
        case metaSelectObject:
        case metaDeleteObject:
        case metaSelectPalette:
            // The object index must be below the object count from the metafile header at byte 10.
            if (params < 1 || le16(r + 6) >= objects)
                return false;
            break;
        case metaCreatePalette: {
            if (params < 2)
                return false;
            // The palette's entry count sits in the second parameter word, and its entries, two
            // words each, follow from byte 10. Example: n = 16 needs 2 + 32 = 34 parameter words.
            const std::int64_t n = le16(r + 8);
            if (2 + 2 * n > params)
                return false;
            if (palette.empty()) // the first palette counts
                for (std::int64_t i = 0; i < std::min<std::int64_t>(n, 256); ++i)
                    palette.push_back(entryColor(r + 10 + 4 * i));
            break;
        }
        default:
            break;
        }
        at += static_cast<qsizetype>(bytes);
    }
    // Drops whatever follows the end record, so the player never sees trailing bytes.
    data.truncate(at);
    // The player sizes its buffers by these fields: they get the values the records have.
    setLe32(data, placeableSize + 6, static_cast<std::uint32_t>((at - placeableSize) / 2));
    setLe32(data, placeableSize + 12, maxRecord);
    facts.palette = std::move(palette);
    // Converts the box to pixels at 96 dpi with at least 1 pixel. Example: a width of 1440 units
    // at 1440 units per inch gives 96 pixels.
    facts.width =
        std::max<std::int64_t>(1, roundedDiv(std::int64_t{right - left} * screenDpi, inch));
    facts.height =
        std::max<std::int64_t>(1, roundedDiv(std::int64_t{bottom - top} * screenDpi, inch));
    return true;
}

// A file without the placeable key gets a default header put in front of it. If the first check
// fails, the file's first 22 bytes are replaced by the default header and the check runs once
// more. This lets a file whose own placeable header is broken still load; ownHeader stays true in
// that case.
bool loadWmf(QIODevice& stream, TMetafileFacts& facts) {
    QByteArray data = readAll(stream);
    facts.ownHeader = data.size() >= 4 && le32(data.constData()) == placeableKey;
    if (!facts.ownHeader)
        data.prepend(DefaultPlaceableHeader());
    // The first attempt works on a copy, because checkWmf truncates and patches the array it is
    // given, and the retry needs the bytes as read.
    QByteArray first = data;
    if (checkWmf(first, facts)) {
        facts.data = std::move(first);
        return true;
    }
    // The replacement needs the first 22 bytes to exist.
    if (data.size() < placeableSize)
        return false;
    data.replace(0, placeableSize, DefaultPlaceableHeader());
    if (!checkWmf(data, facts))
        return false;
    facts.data = std::move(data);
    return true;
}

// --- EMF ---

constexpr std::uint32_t emrHeader = 1;
constexpr std::uint32_t emrEof = 14;

// Records whose first field is an object handle: created, selected or deleted.
bool namesHandle(std::uint32_t type) {
    switch (type) {
    case 37: // select object
    case 38: // create pen
    case 39: // create brush
    case 40: // delete object
    case 48: // select palette
    case 49: // create palette
    case 50: // set palette entries
    case 51: // resize palette
    case 82: // create font
    case 93: // create mono brush
    case 94: // create pattern brush
    case 95: // create extended pen
        return true;
    default:
        return false;
    }
}

// Requires a header record of type 1, a header size that is a multiple of 4 and at least 88 bytes,
// and the signature at byte 40. The frame at bytes 24 to 36 must be non-empty.
bool loadEmf(QIODevice& stream, TMetafileFacts& facts) {
    QByteArray data = readAll(stream);
    const char* p = data.constData();
    if (data.size() < emfMinHeader || le32(p) != emrHeader)
        return false;
    const std::uint32_t headerSize = le32(p + 4);
    if (headerSize < emfMinHeader || headerSize % 4 != 0 ||
        le32(p + emfSignatureAt) != emfSignature)
        return false;
    // The frame in hundredths of a millimetre.
    const std::int64_t left = s32(p + 24), top = s32(p + 28), right = s32(p + 32),
                       bottom = s32(p + 36);
    if (right <= left || bottom <= top)
        return false;
    // The number of handles from the header; every handle a record names must be below it.
    const std::uint16_t handles = le16(p + 56);

    std::vector<ColorRef> palette;
    // The walk starts at offset 0, so the header record goes through the same checks as every
    // other record.
    qsizetype at = 0;
    for (bool ended = false; !ended;) {
        if (data.size() - at < 8)
            return false;
        const char* r = p + at;
        const std::uint32_t type = le32(r), size = le32(r + 4);
        // The comparison is done in 64 bits, so a size near 2^32 cannot wrap around.
        if (size < 8 || size % 4 != 0 || size > static_cast<std::uint64_t>(data.size() - at))
            return false;
        // Any header record after the first makes the file invalid.
        if (at != 0 && type == emrHeader)
            return false;
        // Every record's fields against its own size, before the converter sees it.
        if (!U_emf_record_safe(r))
            return false;
        if (namesHandle(type)) {
            // A record too short to hold a handle is given 0xFFFFFFFF, which is above any 16-bit
            // handle count.
            const std::uint32_t handle = size >= 12 ? le32(r + 8) : 0xFFFFFFFF;
            // Select object and select palette may name stock objects, marked by the top bit.
            // Those are not counted in the header's handle count, so they are exempt from the
            // check.
            const bool stock = (type == 37 || type == 48) && (handle & 0x80000000u);
            if (!stock && handle >= handles)
                return false;
        }
        if (type == emrEof) {
            // The end record needs 20 bytes: type, size, entry count at byte 8, and the entries'
            // offset at byte 12.
            if (size < 20)
                return false;
            const std::uint32_t n = le32(r + 8), offset = le32(r + 12);
            // The offset must be past those fields, and every four-byte entry must lie inside the
            // record; the sum is formed in 64 bits. Example: n = 16 at offset 16 needs a size of
            // at least 80.
            if (n != 0 && (offset < 16 || std::uint64_t{offset} + 4ull * n > size))
                return false;
            // Keeps at most 256 colours, even if the record lists more.
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(n, 256); ++i)
                palette.push_back(entryColor(r + offset + 4 * i));
            ended = true;
        }
        at += static_cast<qsizetype>(size);
    }
    data.truncate(at);
    // The converter gets no description or pixel format (which it would read unchecked) and
    // the length the records have.
    setLe32(data, 48, static_cast<std::uint32_t>(at));
    setLe32(data, 60, 0);
    setLe32(data, 64, 0);
    // Only headers of 100 bytes or more contain offsets 88 and 92. A shorter header is left alone
    // there, because those bytes already belong to the next record.
    if (headerSize >= emfPixelFormatHeader) {
        setLe32(data, 88, 0);
        setLe32(data, 92, 0);
    }
    facts.ownHeader = false;
    facts.palette = std::move(palette);
    // 2540 hundredths of a millimetre make an inch. Example: a frame 2540 wide gives 96 pixels.
    facts.width = std::max<std::int64_t>(1, roundedDiv((right - left) * screenDpi, 2540));
    facts.height = std::max<std::int64_t>(1, roundedDiv((bottom - top) * screenDpi, 2540));
    facts.data = std::move(data);
    return true;
}

// --- The caged player ---

TMetafileLimits& limits() {
    // A function-local static, so every caller shares one value, which is created on first use.
    // SetMetafileLimits overwrites it.
    static TMetafileLimits l;
    return l;
}

TMetafilePlayFunction& inProcessPlayer() {
    // Null means every play goes through the child process.
    static TMetafilePlayFunction f = nullptr;
    return f;
}

QImage whiteImage(QSize size) {
    // The pixels are four bytes wide, which is what playCaged relies on when it sizes the answer
    // and what the in-process player receives as uint32_t.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A null image means the allocation failed, reported as message 31, "QImage failed".
    if (image.isNull())
        throw EPixelGraphic(GetPGLangStrS1(31, "QImage"));
    image.fill(Qt::white);
    return image;
}

[[noreturn]] void playerFailed() {
    throw EPixelGraphic(invalidText);
}

// The helper beside the running program, else the build tree's (for tests built elsewhere).
std::string playerProgram() {
    std::error_code error;
    // Reads /proc/self/exe, which exists on Linux only. On any error, or when metaplay is not
    // executable beside the program, the build path below is used.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / "metaplay";
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
#ifdef GALVORA_METAPLAY_BUILD_PATH
    return GALVORA_METAPLAY_BUILD_PATH;
#else
    // An empty path makes playCaged report that the player could not be started.
    return {};
#endif
}

using Clock = std::chrono::steady_clock;

// The child process: killed and reaped on every way out.
class Child {
public:
    // Sends SIGKILL only while the child has not been reaped, because finished sets pid_ to -1
    // once it has. The waitpid loop retries on EINTR so no zombie is left behind.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (socket_ >= 0)
            ::close(socket_);
    }

    // Starts the player with only the socket as descriptor 0 and /dev/null as 1 and 2.
    bool start(const std::string& program, const TMetafileLimits& l) {
        int pair[2];
        // SOCK_CLOEXEC keeps the parent's end out of the child. dup2 onto descriptor 0 gives the
        // child its end without that flag.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        socket_ = pair[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        // Opens /dev/null as descriptor 1, copies it to 2, and closes every descriptor from 3
        // upwards, so the child inherits nothing else.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Starting with an empty mask and every signal at its default keeps blocked or ignored
        // signals in this process from carrying over into the player.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // The limits are passed as arguments: address space first, then processor seconds.
        std::string memory = std::to_string(l.addressSpace);
        std::string cpu = std::to_string(l.cpuSeconds);
        // A copy, because argv needs non-const char pointers.
        std::string path = program;
        char* argv[] = {path.data(), memory.data(), cpu.data(), nullptr};
        const int spawned =
            ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pair[1]);
        if (spawned != 0) {
            // Cleared so the destructor does not signal a process that was never started.
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Sends request and reads answer (its size fixed) before the deadline; check is asked
    // between waits whether to stop. False when the child fails, ends early or runs late.
    bool exchange(const QByteArray& request, char* answer, std::size_t answerSize,
                  Clock::time_point deadline, const std::function<bool()>& check) {
        // Sends and receives in the same loop, so a child that starts answering before it has read
        // the whole request cannot stall both sides. Each poll waits at most 50 ms, so the stop
        // check and the deadline are looked at often; with 2000 ms left, poll still waits only 50
        // ms.
        std::size_t sent = 0, received = 0;
        while (received < answerSize) {
            // Stopping throws message 29, and the Child destructor then kills the player.
            if (check && check())
                throw EPixelGraphic(GetPGLangStr(29));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                return false;
            }
            pollfd p{socket_, POLLIN, 0};
            if (sent < std::size_t(request.size()))
                p.events |= POLLOUT;
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
            if (ready < 0 && errno != EINTR)
                return false;
            // A poll interrupted by EINTR, or one that timed out, goes straight back to the checks
            // at the top of the loop.
            if (ready <= 0)
                continue;
            if (p.revents & POLLOUT) {
                const ssize_t n =
                    ::send(socket_, request.constData() + sent, std::size_t(request.size()) - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
                if (n > 0)
                    sent += std::size_t(n);
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n =
                    ::recv(socket_, answer + received, answerSize - received, MSG_DONTWAIT);
                // Zero bytes means the player closed its end before the whole answer arrived.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return false;
                if (n > 0)
                    received += std::size_t(n);
            }
        }
        // Reached only after exactly answerSize bytes have arrived; nothing beyond that is read.
        return true;
    }

    // True when the child exits with status 0 before the deadline.
    bool finished(Clock::time_point deadline) {
        // Checks for the child every millisecond without blocking until the deadline. Once it has
        // exited, pid_ is cleared so the destructor skips the kill.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // The processor time limit ends it by SIGXCPU.
                timedOut_ = timedOut_ || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU);
                outOfMemory_ = WIFEXITED(status) && WEXITSTATUS(status) == playerOutOfMemory;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (done < 0 && errno != EINTR)
                return false;
            // Past the deadline the child is left running for the destructor to kill and reap.
            if (Clock::now() >= deadline) {
                timedOut_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool timedOut() const { return timedOut_; }
    bool outOfMemory() const { return outOfMemory_; }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
    bool timedOut_ = false;
    bool outOfMemory_ = false;
};

void append32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The request is four little-endian 32-bit words (enhanced flag, width, height, data length)
// followed by the data. The answer is the image's pixel block, read straight into the image.
QImage playCaged(const TMetafileFacts& facts, QSize size, const std::function<bool()>& check) {
    // Taken as a copy, so a later SetMetafileLimits does not change a play that is already
    // running.
    const TMetafileLimits l = limits();
    // Looked for once: the program does not move while this one runs.
    static const std::string program = playerProgram();
    // The image is allocated before the player starts, so a failed allocation throws while no
    // child exists yet.
    QImage image = whiteImage(size);
    QByteArray request;
    append32(request, facts.enhanced ? 1 : 0);
    append32(request, static_cast<std::uint32_t>(size.width()));
    append32(request, static_cast<std::uint32_t>(size.height()));
    append32(request, static_cast<std::uint32_t>(facts.data.size()));
    request += facts.data;
    // A single deadline covers both exchange and finished, so the whole play, waiting for exit
    // included, is bounded by wallMilliseconds.
    const auto deadline = Clock::now() + std::chrono::milliseconds(l.wallMilliseconds);
    Child child;
    if (program.empty() || !child.start(program, l))
        throw EPixelGraphic("The metafile player \"" +
                            (program.empty() ? std::string("metaplay") : program) +
                            "\" could not be started");
    // 32-bit rows have no padding: the pixels come back as one block.
    const std::size_t bytes = std::size_t(image.bytesPerLine()) * std::size_t(size.height());
    // Example: a 100 by 50 image has 400 bytes per line and needs 20000 bytes.
    const bool answered =
        child.exchange(request, reinterpret_cast<char*>(image.bits()), bytes, deadline, check);
    // Also after a failed exchange, to tell a crash from a limit.
    if (!child.finished(deadline) || !answered) {
        // A time limit is reported first, then the memory limit; any other failure becomes the
        // plain invalid-metafile error.
        if (child.timedOut())
            throw EPixelGraphic(timeText);
        if (child.outOfMemory())
            throw EPixelGraphic(memoryText);
        playerFailed();
    }
    return image;
}

// Reports 2, 17, 32, ... percent of a total of 100.
class Steps {
public:
    Steps(TPixelGraphic& graphic, void* sender) : graphic_(graphic), sender_(sender) {}
    void report() {
        tell(next_);
        next_ += 15;
    }
    // While the player runs: repeats the last report every tenth of a second; true once the
    // handler asked to stop.
    bool aborted() {
        // next_ - 15 is the position last reported, so the handler keeps seeing the same number,
        // at most once every 100 ms.
        if (!aborted_ && Clock::now() - last_ >= std::chrono::milliseconds(100))
            tell(next_ - 15);
        return aborted_;
    }

private:
    void tell(int position) {
        if (graphic_.OnProgress) {
            bool abort = false;
            graphic_.OnProgress(sender_, position, abort, 100);
            // An abort request is kept once given, even if a later call to the handler does not
            // repeat it.
            aborted_ = aborted_ || abort;
        }
        // Updated even without a handler, so the 100 ms spacing still applies.
        last_ = Clock::now();
    }

    TPixelGraphic& graphic_;
    void* sender_;
    int next_ = 2;
    bool aborted_ = false;
    Clock::time_point last_ = Clock::now();
};

} // namespace

QByteArray DefaultPlaceableHeader(int width, int height) {
    // Clamped to the positive range of a signed 16-bit coordinate, because checkWmf reads the box
    // as signed words.
    width = std::clamp(width, 3, 32767);
    height = std::clamp(height, 3, 32767);
    // The box runs from 0, 0 to width, height at 96 units per inch, so checkWmf turns it back into
    // exactly width by height pixels. Example: 800 gives 800 * 96 / 96 = 800. The third word is
    // never read by checkWmf.
    const std::uint16_t words[10] = {static_cast<std::uint16_t>(placeableKey & 0xFFFF),
                                     static_cast<std::uint16_t>(placeableKey >> 16),
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint16_t>(width),
                                     static_cast<std::uint16_t>(height),
                                     static_cast<std::uint16_t>(screenDpi),
                                     0,
                                     0};
    QByteArray b;
    std::uint16_t checksum = 0;
    for (std::uint16_t w : words) {
        put16(b, w);
        checksum ^= w;
    }
    put16(b, checksum);
    return b;
}

bool LoadMetafile(QIODevice& stream, bool enhanced, TMetafileFacts& facts) {
    // Reset first, so a failed load never leaves values from an earlier file behind.
    facts = TMetafileFacts{};
    facts.enhanced = enhanced;
    try {
        return enhanced ? loadEmf(stream, facts) : loadWmf(stream, facts);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Scales so that neither side exceeds 130 while keeping the aspect ratio. Example: 260 by 100
// gives f = 2 and a result of 130 by 50.
QSize FastDecodeSize(std::int64_t width, std::int64_t height) {
    double w = static_cast<double>(width), h = static_cast<double>(height);
    if (w > 130) {
        const double f = w / 130;
        w = std::round(w / f);
        h = std::round(h / f);
    }
    if (h > 130) {
        const double f = h / 130;
        w = std::round(w / f);
        h = std::round(h / f);
    }
    return QSize(std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h)));
}

QSize DrawnMetafileSize(std::int64_t width, std::int64_t height) {
    width = std::max<std::int64_t>(width, 1);
    height = std::max<std::int64_t>(height, 1);
    // Only when the longer side exceeds maxMetafileSide are both sides scaled so that side equals
    // it, using integer division. Example: 2 * maxMetafileSide by maxMetafileSide becomes
    // maxMetafileSide by maxMetafileSide / 2.
    const std::int64_t longer = std::max(width, height);
    if (longer > maxMetafileSide) {
        width = std::max<std::int64_t>(1, width * maxMetafileSide / longer);
        height = std::max<std::int64_t>(1, height * maxMetafileSide / longer);
    }
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

QImage PlayMetafile(const TMetafileFacts& facts, QSize size, const std::function<bool()>& stop) {
    // The in-process function draws straight into the white image's pixels, and a false result
    // becomes the invalid-metafile error. stop is used only on the child-process path.
    if (TMetafilePlayFunction play = inProcessPlayer()) {
        QImage image = whiteImage(size);
        if (!play(reinterpret_cast<const std::uint8_t*>(facts.data.constData()),
                  static_cast<std::size_t>(facts.data.size()), facts.enhanced, size.width(),
                  size.height(), reinterpret_cast<std::uint32_t*>(image.bits())))
            playerFailed();
        return image;
    }
    return playCaged(facts, size, stop);
}

void PlayMetafilesInProcess(TMetafilePlayFunction play) {
    // Passing null switches back to the child process.
    inProcessPlayer() = play;
}

void SetMetafileLimits(const TMetafileLimits& l) {
    limits() = l;
}

TMetafileLimits GetMetafileLimits() {
    return limits();
}

// --- Readers ---

tWMFFileFormatReader::tWMFFileFormatReader()
    : tWMFFileFormatReader("wmf", "Windows Metafile", false) {}

tWMFFileFormatReader::tWMFFileFormatReader(std::string extension, std::string description,
                                           bool enhanced)
    : TFileFormatReader(std::move(extension), std::move(description)), enhanced_(enhanced) {
    // Marks the reader as one whose format IsFormat can recognise from the file's first bytes.
    HasSignature = true;
}

bool tWMFFileFormatReader::IsFormat(const TFormatHeader& header) const {
    const char* h = reinterpret_cast<const char*>(header.data());
    if (le32(h) == placeableKey)
        return true;
    const std::uint16_t type = le16(h);
    // Without the placeable key, the bare header must show type 0 or 1, nine header words, a
    // nonzero version, a size above 18 words and at least one object. This reads 12 bytes of the
    // header.
    return (type == 0 || type == 1) && le16(h + 2) == 9 && le16(h + 4) != 0 && s32(h + 6) > 18 &&
           le16(h + 10) > 0;
}

void tWMFFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int) {
    // Steps reports 2 once reading starts, 17 after loading, 32 after the graphic is sized, then
    // one step per canvas change and one at the end.
    Steps steps(graphic, this);
    ProgressScope progress(graphic, this);
    // Declared after steps, so it is destroyed first. Its destructor removes the OnChanging
    // handler that captures steps by reference, also when an exception leaves the function.
    struct Unhook {
        TPixelGraphic& g;
        ~Unhook() {
            FreeAllPGCanvasHandles();
            g.GetCanvas().OnChanging = nullptr;
        }
    } unhook{graphic};
    steps.report();

    TMetafileFacts facts;
    if (!LoadMetafile(stream, enhanced_, facts))
        throw EPixelGraphic(invalidText);
    steps.report();

    QSize size = DrawnMetafileSize(facts.width, facts.height);
    if (graphic.GetFastDecode())
        size = FastDecodeSize(size.width(), size.height());
    CheckPixelLimit(size.width(), size.height());
    // The player's stop check is steps.aborted, so the progress handler can end a child-process
    // play.
    const QImage picture = PlayMetafile(facts, size, [&steps] { return steps.aborted(); });

    const std::size_t n = facts.palette.size();
    if (n > 0) {
        // The bit count follows the palette size: up to 2 colours is 1 bit, up to 16 is 4 bits,
        // more is 8 bits, and no palette means 24 bits. Example: 16 colours gives bc4.
        graphic.SetSize(size.width(), size.height(), n <= 2 ? bc1 : n <= 16 ? bc4 : bc8);
        graphic.SetPaletteCount(static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i)
            graphic.SetPaletteColor(static_cast<int>(i), facts.palette[i]);
    } else {
        graphic.SetSize(size.width(), size.height(), bc24);
    }
    // Always on white: a paletted picture on its colour nearest to white.
    graphic.SetBackgroundColor(rgb(255, 255, 255));
    graphic.Clear();
    graphic.Changed();
    steps.report();

    // From here on every canvas change reports a further step.
    graphic.GetCanvas().OnChanging = [&steps](void*) { steps.report(); };
    graphic.BeginUpdate();
    // Without a painter nothing is drawn, and the graphic keeps its cleared white pixels.
    if (QPainter* painter = graphic.GetCanvas().Painter()) {
        painter->drawImage(0, 0, picture);
        graphic.GetCanvas().Changed();
    }
    graphic.EndUpdate();
    FreeAllPGCanvasHandles();
    steps.report();
}

// Reads and checks the whole metafile but does not draw it. The size given is the 96-dpi size,
// before DrawnMetafileSize or fast decoding shrink it.
void tWMFFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    TMetafileFacts facts;
    if (!LoadMetafile(stream, enhanced_, facts))
        throw EPixelGraphic(invalidText);
    const std::size_t n = facts.palette.size();
    // Uses the same palette thresholds as ReadFromStream, so the reported bit count matches what
    // reading would produce.
    info.colorsText = n == 0 ? "16.7M" : n <= 2 ? "2" : n <= 16 ? "16" : "256";
    info.bitCount = n == 0 ? 24 : n <= 2 ? 1 : n <= 16 ? 4 : 8;
    if (!enhanced_)
        info.formatText = facts.ownHeader ? "Placeable, Aldus header" : "No header";
    info.width = facts.width;
    info.height = facts.height;
    info.imageCount = 1;
}

tEMFFileFormatReader::tEMFFileFormatReader()
    : tWMFFileFormatReader("emf", "Enhanced Metafile", true) {}

bool tEMFFileFormatReader::IsFormat(const TFormatHeader& header) const {
    const char* h = reinterpret_cast<const char*>(header.data());
    // Requires record type 1 at the start and the signature at byte 40, so this reads 44 bytes of
    // the header.
    return le32(h) == emrHeader && le32(h + emfSignatureAt) == emfSignature;
}

void RegisterMetafileFormats() {
    // The Windows reader is added before the enhanced one.
    AddFileFormatReader(std::make_unique<tWMFFileFormatReader>());
    AddFileFormatReader(std::make_unique<tEMFFileFormatReader>());
}

namespace {
const TFormatRegistration registration(fpMetafile, RegisterMetafileFormats);
} // namespace

} // namespace imaging
