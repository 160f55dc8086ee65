/*
 * Row arithmetic for the header and footer list editor; each function first tests the selection
 * with isSelected, so any row outside 0 to count-1 counts as none.
 */
#include "gallery/core/headerfooterlist.h"

#include "gallery/core/paths.h"

namespace gallery {
namespace {

bool isSelected(int selected, int count) {
    return selected >= 0 && selected < count;
}

} // namespace

// Selecting the last row still appends: selected 2 of 3 gives row 3.
int insertRow(int selected, int count) {
    return isSelected(selected, count) && selected < count - 1 ? selected : count;
}

std::optional<int> moveRow(int selected, int count, int step) {
    if (!isSelected(selected, count) || count < 2)
        return std::nullopt;
    // The second modulo keeps a negative step in range: selected 0, step -1, count 4 gives 3.
    return ((selected + step) % count + count) % count;
}

TListCommands listCommands(int selected, int count) {
    const bool entry = isSelected(selected, count);
    return {entry, entry, entry, entry, count > 0};
}

bool listComplete(const std::string& fileName, int count) {
    return !trimPath(fileName).empty() && count > 0;
}

} // namespace gallery
