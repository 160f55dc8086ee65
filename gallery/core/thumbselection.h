#pragma once
// Selection in the thumbnail grid: the current item, the anchor of Shift selections and the
// marks, moved by mouse presses and releases and by navigation keys. No widget involved:
// the grid passes in the item under the pointer and the keys held.

#include <cstdint>
#include <vector>

namespace gallery {

enum class TThumbKey : std::uint8_t { left, right, up, down, home, end, pageUp, pageDown };

struct TThumbModifiers {
    bool shift = false;
    bool ctrl = false;
};

class TThumbSelection {
public:
    // Forgets all marks; count items laid out in columns. The current item and the anchor
    // are kept when still in range, else 0.
    void reset(int count, int columns);
    // New column count; marks and current item stay.
    void setColumns(int columns);

    int count() const { return count_; }
    int columns() const { return columns_; }
    int current() const { return current_; }
    int anchor() const { return anchor_; }

    bool multipleSelect() const { return multipleSelect_; }
    void setMultipleSelect(bool on) { multipleSelect_ = on; }

    bool isSelected(int item) const;
    int selectedCount() const;
    // Selected items in item order.
    std::vector<int> selectedItems() const;
    // Clears, then marks each item in range.
    void setSelectedItems(const std::vector<int>& items);
    void clear();
    void mark(int item);
    // Marks every item when several may be selected. Returns whether the marks changed.
    bool selectAll();
    // Ignored out of range.
    void setCurrent(int item);

    // A mouse button pressed or released over item (which holds a file). Returns whether
    // the marks changed. A release with the right button never narrows a selection.
    bool mouseDown(int item, TThumbModifiers keys);
    bool mouseUp(int item, bool rightButton, TThumbModifiers keys);

    // A navigation key pressed, with visibleRows rows on screen. Returns the new current item,
    // or -1 when the move was ignored (an empty cell, or off the grid).
    int keyDown(TThumbKey key, TThumbModifiers keys, int visibleRows);
    // The key of a move released: without Shift only the current item stays selected.
    // Returns whether the marks changed.
    bool keyUp(TThumbModifiers keys);

private:
    int target(TThumbKey key, int visibleRows) const;

    int count_ = 0;
    int columns_ = 1;
    int current_ = 0;
    int anchor_ = 0;
    bool multipleSelect_ = true;
    bool extended_ = false;        // the last Shift click marked a range
    bool pressedSelected_ = false; // the pressed item was selected before the press
    bool moved_ = false;           // a key moved the current item since the last release
    std::vector<bool> marks_;
};

} // namespace gallery
