#pragma once
// Building blocks of the main windows: a list refilled without selection signals, rows of
// captions beside values that may be longer than their room, and the place a window opens at.

#include <string>
#include <vector>

class QGridLayout;
class QListWidget;
class QWidget;

namespace components {

class TElidedLabel;

// Refills list with texts, each item holding data[i] as Qt::UserRole, and makes row current
// current (none for -1), all without signals.
void showListEntries(QListWidget& list, const std::vector<std::string>& texts,
                     const std::vector<std::string>& data, int current);

struct TStatusRow {
    const char* caption;
    const char* name; // the value's object name
    bool bold = false;
};

// A folder as long as most site and live folders are: folder fields and labels show it whole.
inline constexpr const char* kTypicalFolder =
    "/home/photographer/Galvora Sites/Harbour Photos Summer/";
// The frame and inner margins of a line edit.
inline constexpr int kLineEditMargin = 16;

// The width kTypicalFolder takes in widget's font, plus margin.
int typicalFolderWidth(const QWidget& widget, int margin = 0);

// Adds a row per entry to layout (whose widget becomes the labels' parent): the caption, then
// an elided value, at least minimumWidth wide, that the mouse can select. The value column
// takes the spare width. The values in row order.
std::vector<TElidedLabel*> addStatusRows(QGridLayout& layout, const std::vector<TStatusRow>& rows,
                                         int minimumWidth);

// Shows texts[i] in labels[i].
void setStatusTexts(const std::vector<TElidedLabel*>& labels,
                    const std::vector<std::string>& texts);

// Moves window to the middle of the primary screen's available area, when there is a screen.
void centreOnScreen(QWidget& window);

} // namespace components
