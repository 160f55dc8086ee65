/*
 * Maps LZW strings to codes in a fixed array of packed 32-bit slots, where all ones marks a slot
 * as empty. Insert, and Lookup through lookupLinear, first follow the double-hash walk for a
 * bounded number of probes, then scan slot by slot from where the walk stopped, wrapping at the
 * end of the array.
 */
#include "gif/hashtable.h"

#include <cstring>

namespace gif {

void THashTable::Clear() {
    std::memset(slots_.data(), 0xFF, sizeof slots_);
}

void THashTable::Insert(std::uint32_t key, int code) {
    // The key goes in the high 20 bits and the code in the low 12: key 0x341 with code 0x105 packs
    // to 0x341105.
    const std::uint32_t value = (key << 12) | (static_cast<std::uint32_t>(code) & 0xFFF);
    int h = HashKey(key);
    for (int probes = 0; probes < MaxProbes; ++probes) {
        if (slots_[h] == Empty) {
            slots_[h] = value;
            return;
        }
        h = NextProbe(h);
    }
    // At most 4094 codes in 8009 slots: an empty slot always exists.
    for (int i = 0; i < Size; ++i) {
        h = h + 1 == Size ? 0 : h + 1;
        if (slots_[h] == Empty) {
            slots_[h] = value;
            return;
        }
    }
}

int THashTable::lookupLinear(std::uint32_t key, int h) const {
    for (int i = 0; i < Size; ++i) {
        h = h + 1 == Size ? 0 : h + 1;
        const std::uint32_t slot = slots_[h];
        if ((slot >> 12) == key)
            return static_cast<int>(slot & 0xFFF);
        if (slot == Empty)
            return -1;
    }
    return -1;
}

} // namespace gif
