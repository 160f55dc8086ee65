// metaplay ADDRESS-SPACE-BYTES CPU-SECONDS: draws one metafile for the image library in a
// process of its own. Descriptor 0 is a socket to the caller: it sends the request
// (enhanced flag, width, height and data size as 32-bit values, then the data) and reads back
// width * height premultiplied 0xAARRGGBB pixels. Exit status 0 after a complete answer, 3
// when an allocation ran into the memory limit, else 1 or 2. Output and error go to /dev/null,
// so the libraries' diagnostics stay here.
#include "imaging/metafileplayer.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Allocations go to the C library's allocator; one that the memory limit refuses ends the
// player at once, instead of letting a library draw on without what it asked for.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

static void* checked(void* block, bool wanted) {
    if (!block && wanted)
        _exit(3);
    return block;
}
void* malloc(std::size_t size) {
    return checked(__libc_malloc(size), size != 0);
}
void* calloc(std::size_t count, std::size_t size) {
    return checked(__libc_calloc(count, size), count != 0 && size != 0);
}
void* realloc(void* block, std::size_t size) {
    return checked(__libc_realloc(block, size), size != 0);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return checked(__libc_memalign(alignment, size), size != 0);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *block = checked(__libc_memalign(alignment, size), size != 0);
    return 0;
}
}

namespace {

constexpr int maxSide = 4096;
constexpr std::uint32_t maxData = 1u << 28;

// Moves all n bytes through the socket with read or write; false when it ends or fails first.
template <class Buffer, class Transfer>
bool moveFull(Buffer* at, std::size_t n, Transfer transfer) {
    while (n > 0) {
        const ssize_t done = transfer(0, at, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool readFull(void* to, std::size_t n) {
    return moveFull(static_cast<char*>(to), n, ::read);
}

bool writeFull(const void* from, std::size_t n) {
    return moveFull(static_cast<const char*>(from), n, ::write);
}

// The processor time limit's hard value lies a second above, so that SIGXCPU ends it.
void limit(int resource, rlim_t value, rlim_t hardExtra = 0) {
    const rlimit l{value, value + hardExtra};
    if (setrlimit(resource, &l) != 0)
        _exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    // The limits come before any byte of the file is looked at.
    limit(RLIMIT_AS, std::strtoull(argv[1], nullptr, 10));
    limit(RLIMIT_CPU, std::strtoull(argv[2], nullptr, 10), 1);
    limit(RLIMIT_CORE, 0);

    std::uint32_t request[4];
    if (!readFull(request, sizeof request))
        return 1;
    const bool enhanced = request[0] != 0;
    const int width = static_cast<int>(request[1]), height = static_cast<int>(request[2]);
    const std::uint32_t size = request[3];
    if (width < 1 || height < 1 || width > maxSide || height > maxSide || size > maxData)
        return 1;
    std::vector<std::uint8_t> data(size);
    if (!readFull(data.data(), data.size()))
        return 1;
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    if (!imaging::PlayMetafileData(data.data(), data.size(), enhanced, width, height,
                                   pixels.data()))
        return 1;
    return writeFull(pixels.data(), pixels.size() * sizeof(std::uint32_t)) ? 0 : 1;
}
