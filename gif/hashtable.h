#pragma once
// Open-addressing table of the LZW encoder: (prefix code, pixel) keys to codes.

#include <array>
#include <cstdint>

namespace gif {

class THashTable {
public:
    static constexpr int Size = 8009;

    THashTable() { Clear(); }

    void Clear();
    // key = (prefix code << 8) | pixel, at most 20 bits; code is 12 bits.
    void Insert(std::uint32_t key, int code);
    // The code stored for key, or -1.
    int Lookup(std::uint32_t key) const {
        int h = HashKey(key);
        for (int probes = 0; probes < MaxProbes; ++probes) {
            const std::uint32_t slot = slots_[h];
            if ((slot >> 12) == key)
                return static_cast<int>(slot & 0xFFF);
            if (slot == Empty)
                return -1;
            h = NextProbe(h);
        }
        return lookupLinear(key, h);
    }

    static int HashKey(std::uint32_t key) { return static_cast<int>(((key >> 4) ^ key) % Size); }
    static int NextProbe(int h) {
        const int displacement = h == 0 ? 1 : Size - h;
        h -= displacement;
        return h < 0 ? h + Size : h;
    }

private:
    static constexpr std::uint32_t Empty = 0xFFFFFFFFu;
    // The double-hashing walk visits only 4004 of the 8009 slots, fewer than a full table
    // holds, so after a bounded walk both Insert and Lookup go on slot by slot.
    static constexpr int MaxProbes = 64;

    int lookupLinear(std::uint32_t key, int h) const;

    std::array<std::uint32_t, Size> slots_;
};

} // namespace gif
