#pragma once
// Editing a list of headers or footers, without its window: where a new entry goes, where the
// selected entry moves, which commands apply, and when OK may keep the list. Rows count from
// 0; a selection of -1 (or any row outside the list) means no entry is selected.

#include <optional>
#include <string>

namespace gallery {

// The row a new entry takes: the selected entry's, pushing it down, or the end of the list
// when no entry or the last one is selected.
int insertRow(int selected, int count);

// The row the selected entry moves to by step (-1 up, +1 down): past the first it goes last,
// past the last it goes first. Nothing moves without a selection or with fewer than two
// entries.
std::optional<int> moveRow(int selected, int count, int step);

// The list's commands that are enabled.
struct TListCommands {
    bool Modify = false;
    bool Remove = false;
    bool Up = false;
    bool Down = false;
    bool ClearAll = false;

    bool operator==(const TListCommands&) const = default;
};

// Modify, Remove and the arrows need a selected entry; Clear All needs any entry.
TListCommands listCommands(int selected, int count);

// OK saves the list only when its file name is not blank and it has an entry.
bool listComplete(const std::string& fileName, int count);

} // namespace gallery
