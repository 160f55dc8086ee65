/*
 * Derives which layout controls are enabled from the rotation settings, and checks the settings
 * before they are kept. checkLayoutSettings tests the image template, the image header, the image
 * footer, the navigation images and the index button images in that order and returns only the
 * first problem found, as a warning or an information. The rest are helpers for message texts,
 * colour codes and a sorted combo list.
 */
#include "gallery/core/layoutrules.h"

#include "gallery/core/pages.h"
#include "gallery/core/paths.h"
#include "platform/fileops.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace gallery {

namespace {

// Any error from is_regular_file, as for a missing or unreadable path, counts as no file.
bool isFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Empty, or naming a file that exists.
bool emptyOrFile(const std::string& path) {
    // Used for the return-to-index image, which may be left out, while the next and previous
    // images may not.
    return path.empty() || isFile(path);
}

TLayoutProblem warning(std::string_view text) {
    return {platform::MsgKind::Warning, std::string(text)};
}

TLayoutProblem information(std::string_view text) {
    return {platform::MsgKind::Information, std::string(text)};
}

// Header or footer mode 2 needs HTML, mode 3 an existing list file.
std::optional<TLayoutProblem> checkImageHeader(const TListChoice& mode, const std::string& html,
                                               const std::string& file, std::string_view noHtml,
                                               std::string_view noFile) {
    // HTML of blanks only inserts nothing.
    if (mode.index() == ihmSameOnAll && trimPath(html).empty())
        return information(noHtml);
    // A list file that is missing or not a regular file is a warning, unlike blank HTML, which is
    // only information.
    if (mode.index() == ihmDifferentEach && !isFile(file))
        return warning(noFile);
    return std::nullopt;
}

} // namespace

TLayoutEnabled layoutEnabledStates(const TRotationSettings& s, bool templateTested) {
    TLayoutEnabled e;
    // Image-page controls follow the negation of DisplayAsImage, the same test checkLayoutSettings
    // uses before it asks for the image template.
    const bool imagePages = !s.DisplayAsImage;
    const auto editable = [](const TListChoice& mode) {
        return mode.index() == ihmSameOnAll || mode.index() == ihmDifferentEach;
    };
    // Any choice past the first enables the enclosure colour.
    e.LinkEnclosureColour = s.Link_Enclosure.index() > 0;
    e.ImagePageControls = imagePages;
    e.EditImageHeader = imagePages && editable(s.ImageHeaderMode);
    e.EditImageFooter = imagePages && editable(s.ImageFooterMode);
    e.UseSameNavGraphics = s.UseCustomButtons && s.ImageNavigationBar && imagePages;
    e.PreviousNextFiles = s.UseCustomButtons;
    e.ReturnToIndexFile = s.UseCustomButtons && imagePages;
    e.PageIndexButtons = s.UseImageButtons;
    e.IndexHtmlTextSize = !s.UseImageButtons;
    e.PageFontName = s.DefaultFontCustom;
    e.IndexFontName = s.IndexFontCustom;
    e.ViewPage = imagePages && !s.Image_Style_File.empty();
    e.TestCompliance = e.ViewPage && !templateTested;
    return e;
}

// Turning custom buttons off also clears the same-graphics option, whose control then stays
// disabled; turning them on does not set it again.
void setUseCustomButtons(TRotationSettings& s, bool on) {
    s.UseCustomButtons = on;
    if (!on)
        s.Image_UseSameNavGraphics = false;
}

std::optional<TLayoutProblem> checkLayoutSettings(const TRotationSettings& s) {
    if (!s.DisplayAsImage && !isFile(s.Image_Style_File))
        return warning(kNoImageTemplateText);
    if (auto p = checkImageHeader(s.ImageHeaderMode, s.Image_Header_HTML, s.Image_Header_File,
                                  kNoImageHeaderHtmlText, kNoImageHeaderFileText))
        return p;
    if (auto p = checkImageHeader(s.ImageFooterMode, s.Image_Footer_HTML, s.Image_Footer_File,
                                  kNoImageFooterHtmlText, kNoImageFooterFileText))
        return p;
    if (s.UseCustomButtons && (!isFile(s.Next_Page_File) || !isFile(s.Previous_Page_File) ||
                               !emptyOrFile(s.Return_To_Index_File)))
        return warning(kMissingNavigationImageText);
    // The build draws page-index buttons only with both images, as the loader ticks the
    // option only with both; one alone would silently give a text index.
    if (s.UseImageButtons) {
        if (!isFile(s.Selected_Page_Index_File))
            return warning(
                missingIndexButtonText(kSelectedIndexButtonCaption, s.Selected_Page_Index_File));
        if (!isFile(s.Other_Page_Index_File))
            return warning(
                missingIndexButtonText(kOtherIndexButtonCaption, s.Other_Page_Index_File));
    }
    return std::nullopt;
}

// With an empty file the message says the caption was not entered; otherwise it names the file
// that cannot be located.
std::string missingIndexButtonText(const std::string& caption, const std::string& file) {
    const std::string start = "You have elected to use custom image buttons for your Index, ";
    if (file.empty())
        return start + "however you have not entered the " + caption + "!";
    return start + "however the " + caption + ", " + file + ", cannot be located!";
}

std::string colourCodeText(const TColourChoice& choice) {
    using State = TColourChoice::State;
    // Only the Table and Custom states give a code; any other state gives an empty string.
    const bool coloured = choice.state() == State::Table || choice.state() == State::Custom;
    return coloured ? colortohtmlhex(choice.IsColour()) : std::string();
}

// Empty or exactly equal text is skipped. The insert point is the upper bound under lessFileName,
// so the list stays in that order only if it was already sorted by it.
void addtexttocombolist(std::vector<std::string>& list, const std::string& text) {
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end())
        return;
    const auto at = std::upper_bound(
        list.begin(), list.end(), text,
        [](const std::string& a, const std::string& b) { return platform::lessFileName(a, b); });
    list.insert(at, text);
}

} // namespace gallery
