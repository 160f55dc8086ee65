#pragma once
// The rules of the layout settings dialog, without the dialog: which controls are enabled for
// a set of layout settings, the checks at OK, and the small texts the controls show.

#include "gallery/core/rotationsettings.h"
#include "platform/prompts.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// Which of the dialog's controls (with their labels) can be used.
struct TLayoutEnabled {
    bool LinkEnclosureColour = false; // label, list and code field
    bool ImagePageControls = false;   // template, header, footer, heading, links, indexes
    bool EditImageHeader = false;
    bool EditImageFooter = false;
    bool UseSameNavGraphics = false;
    bool PreviousNextFiles = false; // labels, fields and Browse buttons
    bool ReturnToIndexFile = false; // with the explanatory line
    bool PageIndexButtons = false;  // button text size, button files, other pages' colour
    bool IndexHtmlTextSize = false; // the reverse of PageIndexButtons
    bool PageFontName = false;      // with the line on alternative fonts
    bool IndexFontName = false;
    bool TestCompliance = false;
    bool ViewPage = false;
    bool operator==(const TLayoutEnabled&) const = default;
};

// templateTested: the template has been tested and not changed since, which disables
// "Test Compliance" until it changes.
TLayoutEnabled layoutEnabledStates(const TRotationSettings& s, bool templateTested = false);

// Ticking previous/next image buttons off also unticks the shared navigation graphics.
void setUseCustomButtons(TRotationSettings& s, bool on);

// The first failing check at OK: the box kind and its text.
struct TLayoutProblem {
    platform::MsgKind Kind;
    std::string Text;
    bool operator==(const TLayoutProblem&) const = default;
};

inline constexpr std::string_view kNoImageTemplateText =
    "You have elected to create HTML pages, however you have not specified a template file or "
    "the file cannot be located!";
inline constexpr std::string_view kNoImageHeaderHtmlText =
    "You have elected to insert a header, but have not provided any HTML!";
inline constexpr std::string_view kNoImageHeaderFileText =
    "You have elected to insert custom headers, but you have not specified a file to use or the "
    "file cannot be located!";
inline constexpr std::string_view kNoImageFooterHtmlText =
    "You have elected to insert a footer, but have not provided any HTML!";
inline constexpr std::string_view kNoImageFooterFileText =
    "You have elected to insert custom footers, but you have not specified a file to use or the "
    "file cannot be located!";
inline constexpr std::string_view kMissingNavigationImageText =
    "You have elected to use custom previous and next images, however one of the images you "
    "have entered cannot be located!";
inline constexpr const char* kSelectedIndexButtonCaption =
    "Style Image for currently displayed page button";
inline constexpr const char* kOtherIndexButtonCaption = "Style Image for other buttons";

// The page index's buttons need both images: the refusal naming the one that is missing,
// its field's caption when it is not entered.
std::string missingIndexButtonText(const std::string& caption, const std::string& file);

// The checks in their order; nothing when the settings can be accepted. Image files that are
// named must exist, even the optional ones, since the build copies or draws on each.
std::optional<TLayoutProblem> checkLayoutSettings(const TRotationSettings& s);

// The HTML code a colour list shows beside it: "#RRGGBB", empty for Default and no choice.
std::string colourCodeText(const TColourChoice& choice);

// Adds a non-empty text that is not yet listed, keeping the list sorted.
void addtexttocombolist(std::vector<std::string>& list, const std::string& text);

// Help contexts of the dialog's tabs, in tab order.
inline constexpr int kLayoutTabHelpContexts[] = {31, 32, 32, 33, 34, 36};

} // namespace gallery
