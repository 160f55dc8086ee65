/*
 * Keeps the grid's selection as plain integers plus one mark per item, with no widget attached.
 * reset must run whenever the item count changes, because marks_ is sized there and every index
 * check compares against count_. Mouse handling is split in two: mouseDown records whether the
 * pressed item was already selected, and mouseUp uses that flag to choose between unmarking,
 * marking a range or narrowing to one item. Keys follow the same pattern: keyDown moves and marks,
 * and keyUp narrows once the key is released.
 */
#include "gallery/core/thumbselection.h"

#include "gallery/core/thumbgridlayout.h"

#include <algorithm>

namespace gallery {

void TThumbSelection::reset(int count, int columns) {
    count_ = std::max(count, 0);
    // At least one column, so a page step is never zero items and the cell arithmetic has a
    // positive width.
    columns_ = std::max(columns, 1);
    marks_.assign(static_cast<std::size_t>(count_), false);
    // current_ is never negative, since every setter checks the range; with a count of 0 both fall
    // back to 0 even though no item exists.
    if (current_ >= count_)
        current_ = 0;
    if (anchor_ >= count_)
        anchor_ = 0;
    // A reset also ends any Shift range and any pending key move.
    extended_ = false;
    moved_ = false;
}

void TThumbSelection::setColumns(int columns) {
    columns_ = std::max(columns, 1);
}

bool TThumbSelection::isSelected(int item) const {
    return item >= 0 && item < count_ && marks_[static_cast<std::size_t>(item)];
}

int TThumbSelection::selectedCount() const {
    return static_cast<int>(std::count(marks_.begin(), marks_.end(), true));
}

std::vector<int> TThumbSelection::selectedItems() const {
    std::vector<int> items;
    for (int i = 0; i < count_; ++i)
        if (marks_[static_cast<std::size_t>(i)])
            items.push_back(i);
    return items;
}

void TThumbSelection::setSelectedItems(const std::vector<int>& items) {
    clear();
    for (int item : items)
        mark(item);
}

bool TThumbSelection::selectAll() {
    // Returns false both when multiple selection is off and when nothing would change, including
    // an empty grid, where all_of is true.
    if (!multipleSelect_ || std::all_of(marks_.begin(), marks_.end(), [](bool m) { return m; }))
        return false;
    std::fill(marks_.begin(), marks_.end(), true);
    return true;
}

void TThumbSelection::clear() {
    std::fill(marks_.begin(), marks_.end(), false);
}

void TThumbSelection::mark(int item) {
    if (item >= 0 && item < count_)
        marks_[static_cast<std::size_t>(item)] = true;
}

void TThumbSelection::setCurrent(int item) {
    if (item >= 0 && item < count_)
        current_ = item;
}

bool TThumbSelection::mouseDown(int item, TThumbModifiers keys) {
    if (item < 0 || item >= count_)
        return false;
    // A snapshot, so the result reports real changes only and not a re-mark of an item that was
    // already marked.
    const std::vector<bool> before = marks_;
    pressedSelected_ = isSelected(item);
    current_ = item;
    if (!keys.shift) {
        anchor_ = item;
        extended_ = false;
    }
    // A press on a selected cell keeps the selection, so that a context action (right
    // button) or a drag applies to all of it.
    if (!multipleSelect_ || (!pressedSelected_ && !keys.shift && !keys.ctrl))
        clear();
    mark(item);
    return marks_ != before;
}

bool TThumbSelection::mouseUp(int item, bool rightButton, TThumbModifiers keys) {
    if (item < 0 || item >= count_)
        return false;
    const std::vector<bool> before = marks_;
    // Example: with items 2 and 5 selected, a Ctrl press on 5 keeps both because pressedSelected_
    // is set, and the release unmarks 5. A Ctrl press on 7 marks it on the way down, so its
    // release changes nothing.
    if (multipleSelect_ && (keys.ctrl || keys.shift)) {
        if (keys.ctrl && pressedSelected_)
            marks_[static_cast<std::size_t>(item)] = false;
        if (keys.shift) {
            // Shift without Ctrl replaces the previous Shift range. With anchor 3, Shift-clicking
            // 6 marks 3..6; a following Shift-click on 1 clears and marks 1..3.
            if (!keys.ctrl && extended_)
                clear();
            const int from = std::min(anchor_, item);
            const int to = std::max(anchor_, item);
            for (int i = from; i <= to; ++i)
                mark(i);
            extended_ = true;
        }
    } else if (pressedSelected_ && !rightButton) {
        clear();
        mark(item);
    }
    // The flag covers one press only.
    pressedSelected_ = false;
    return marks_ != before;
}

int TThumbSelection::target(TThumbKey key, int visibleRows) const {
    const TThumbCell cell = thumbCellOf(current_, columns_);
    const int rows = thumbRowCount(count_, columns_);
    TThumbCell to = cell;
    // Left and right wrap into the previous or next row. Up and down run along columns, wrapping
    // from the top of one column to the bottom of the one before it, and from the bottom to the
    // top of the next.
    switch (key) {
    case TThumbKey::left:
        if (--to.column < 0) {
            to.column = columns_ - 1;
            --to.row;
        }
        break;
    case TThumbKey::right:
        if (++to.column >= columns_) {
            to.column = 0;
            ++to.row;
        }
        break;
    case TThumbKey::up:
        if (--to.row < 0) {
            to.row = rows - 1;
            --to.column;
        }
        break;
    case TThumbKey::down:
        if (++to.row >= rows) {
            to.row = 0;
            ++to.column;
        }
        break;
    case TThumbKey::home:
        return 0;
    case TThumbKey::end:
        return count_ - 1;
    case TThumbKey::pageUp:
    case TThumbKey::pageDown: {
        // At least one row, so that a page key moves even with a single row on screen.
        const int step = std::max(visibleRows - 1, 1) * columns_;
        const int item = key == TThumbKey::pageUp ? current_ - step : current_ + step;
        return std::clamp(item, 0, count_ - 1);
    }
    }
    // thumbItemAt's answer is passed on as it is; keyDown ignores it when negative.
    return thumbItemAt(to, columns_, count_);
}

int TThumbSelection::keyDown(TThumbKey key, TThumbModifiers keys, int visibleRows) {
    if (count_ == 0)
        return -1;
    const int item = target(key, visibleRows);
    if (item < 0)
        return -1;
    current_ = item;
    // Without Shift the anchor follows the move, so a later Shift-click ranges from here.
    if (!keys.shift)
        anchor_ = item;
    // Moves only add marks; narrowing waits for keyUp.
    mark(item);
    moved_ = true;
    return item;
}

bool TThumbSelection::keyUp(TThumbModifiers keys) {
    if (!moved_)
        return false;
    moved_ = false;
    // With Shift held, the marks gathered by the moves stay.
    if (keys.shift && multipleSelect_)
        return false;
    const std::vector<bool> before = marks_;
    clear();
    mark(current_);
    return marks_ != before;
}

} // namespace gallery
