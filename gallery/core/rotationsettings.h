#pragma once
// The layout settings of one rotation, as the site editor and the layout settings dialog hold
// them between a load and a save. The dialogs edit a TRotationSettings in place and the build
// reads it, so the model behaves like the controls did: spin values clamp to their range,
// lists can have no selection, and a colour list can show a custom colour.

#include "platform/prompts.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace gallery {

// A colour with red in the low byte, then green, then blue.
using TColor = std::uint32_t;

// An integer that keeps to [min, max], as a spin box does.
class TSpinValue {
public:
    constexpr TSpinValue(int min, int max, int value) : min_(min), max_(max), value_(min) {
        setValue(value);
    }
    constexpr int value() const { return value_; }
    constexpr int min() const { return min_; }
    constexpr int max() const { return max_; }
    constexpr void setValue(int v) { value_ = v < min_ ? min_ : v > max_ ? max_ : v; }
    bool operator==(const TSpinValue&) const = default;

private:
    int min_;
    int max_;
    int value_;
};

// The chosen entry of a fixed list, -1 for none. A drop-down list loses its selection when
// given an index it does not have; a radio group clamps the index into its range instead.
class TListChoice {
public:
    enum class Kind { DropDown, RadioGroup };
    constexpr TListChoice(int count, int index, Kind kind = Kind::DropDown)
        : count_(count), kind_(kind) {
        select(index);
    }
    constexpr int index() const { return index_; }
    constexpr int count() const { return count_; }
    constexpr bool selected() const { return index_ >= 0; }
    constexpr void select(int i) {
        if (kind_ == Kind::RadioGroup)
            index_ = i < -1 ? -1 : i >= count_ ? count_ - 1 : i;
        else
            index_ = i >= 0 && i < count_ ? i : -1;
    }
    constexpr void clear() { index_ = -1; }
    bool operator==(const TListChoice&) const = default;

private:
    int count_;
    TListChoice::Kind kind_;
    int index_ = -1;
};

// Colour list: entry 0 "Default Page Colour", entries 1 to 13 the table colours, entry 14
// "Other..". A colour chosen through "Other.." (or loaded from outside the table) is shown
// with no entry chosen.
inline constexpr int kColourDefaultEntry = 0;
inline constexpr int kColourOtherEntry = 14;
inline constexpr int kColourEntryCount = 15;

// Table colour of entries 1 to 13; black for any other entry.
TColor Colourcode2tcolor(int entry);
// Table entry (1 to 13) of a colour; 0 for a colour not in the table.
int tcolor2Colourcode(TColor colour);

class TColourChoice {
public:
    enum class State { None, Default, Table, Custom };

    State state() const { return state_; }
    // Entry 0 to 13 while one is chosen, -1 otherwise (no selection or a custom colour).
    int entry() const;
    bool IsDefault() const { return state_ == State::Default; }
    // The colour shown: the table colour or the custom colour; black with Default or none.
    TColor IsColour() const;

    // Entry 0 chooses Default, 1 to 13 a table colour; "Other.." and anything else clears
    // the choice (the dialog then asks for a colour and calls setColour).
    void selectEntry(int entry);
    // A colour of the table chooses its entry; any other becomes the custom colour.
    void setColour(TColor colour);
    void SetDefaultSetColour(bool isDefault, TColor colour);
    void clear() { state_ = State::None; }

    bool operator==(const TColourChoice&) const = default;

private:
    State state_ = State::Default;
    int entry_ = 0;
    TColor colour_ = 0;
};

// Colour text of the store: a standard name ("clBlack", ...) or "$" + eight hex digits.
std::string ColorToString(TColor colour);
// Accepts the standard names (letter case ignored) and decimal or "$"-hexadecimal integers.
bool StringToColor(std::string_view text, TColor& colour);
// "Default" for the Default entry and for a list without a choice, else ColorToString.
std::string colourText(const TColourChoice& choice);
// "Default" (any letter case) chooses Default, a colour chooses its entry or becomes custom,
// and a text that is no colour chooses Default.
void setColourFromText(TColourChoice& choice, std::string_view text);

// Entries of the fixed lists, in list order.
inline constexpr std::array<std::string_view, 3> kHeaderModeEntries = {
    "No Header", "Same Header on all created pages", "Different Header on each created page"};
inline constexpr std::array<std::string_view, 3> kFooterModeEntries = {
    "No Footer", "Same Footer on all created pages", "Different Footer on each created page"};
inline constexpr std::array<std::string_view, 4> kImageHeaderModeEntries = {
    "No Header", "Use same Header settings as Thumbnail page", "Same Header on all created pages",
    "Different Header on each created page"};
inline constexpr std::array<std::string_view, 4> kImageFooterModeEntries = {
    "No Footer", "Use same Footer settings as Thumbnail page", "Same Footer on all created pages",
    "Different Footer on each created page"};
inline constexpr std::array<std::string_view, 3> kFilenameDisplayEntries = {
    "Do not show filenames", "Show filenames without extensions (e.g. MyPrettyPicture)",
    "Show filenames with extensions (e.g. MyPrettyPicture.jpg)"};
inline constexpr std::array<std::string_view, 2> kIndexLayoutEntries = {
    "Show Index in a vertical column", "Show Index in horizontal rows"};
inline constexpr std::array<std::string_view, 7> kFontSizeEntries = {"-2", "-1", "Default", "+1",
                                                                     "+2", "+3", "+4"};
inline constexpr std::array<std::string_view, 4> kHeadingSizeEntries = {"H1 (Largest)", "H2", "H3",
                                                                        "H4 (Smallest)"};
inline constexpr std::array<std::string_view, 5> kLinkEnclosureEntries = {"None", "< >", "> <",
                                                                          "[  ]", "-  -"};
inline constexpr std::array<std::string_view, 4> kImageDisplayMethodEntries = {
    "Display image in the same browser window as thumbnail index",
    "Display every image in a new window",
    "Display every image in a new window (using JavaScript) ",
    "Use a second browser window to display all images (using JavaScript)"};

// Index of "Default" in the font size lists; a stored size is the entry minus this.
inline constexpr int kFontSizeDefaultEntry = 2;

// Header modes of the thumbnail pages and of the image pages.
enum HeaderMode { hmNone = 0, hmSameOnAll = 1, hmDifferentEach = 2 };
enum ImageHeaderMode { ihmNone = 0, ihmSameAsIndex = 1, ihmSameOnAll = 2, ihmDifferentEach = 3 };

// Fields named after a key hold that key's value; the others hold a control state that one
// or more keys are derived from. A fresh model has the values of a freshly created dialog.
struct TRotationSettings {
    using Kind = TListChoice::Kind;

    // Site editor: the rotation's build status (0 or 1 not built, 2 built) and its folder,
    // saved and loaded only "with status" / "with path".
    std::int16_t Status = 0;
    std::string Rotation_Path;

    // Site editor: thumbnail-page template, header and footer. The file and HTML fields are
    // the hidden edits; only the one the mode names is saved.
    std::string Style_File;
    TListChoice HeaderMode{int(kHeaderModeEntries.size()), hmNone};
    std::string Header_File;
    std::string Header_HTML;
    TListChoice FooterMode{int(kFooterModeEntries.size()), hmNone};
    std::string Footer_File;
    std::string Footer_HTML;

    // "Thumbnails"
    TSpinValue Thumb_Width{20, 900, 100};
    TSpinValue Thumb_Height{20, 900, 100};
    TSpinValue Thumb_JPEG_Quality{1, 100, 70};
    TSpinValue Horizontal_Thumb_Count{1, 100, 5};
    TSpinValue Vertical_Thumb_Count{1, 100, 4};
    TSpinValue Thumb_Border{0, 9, 2};
    TSpinValue Cell_Spacing{0, 20, 3};
    TSpinValue Cell_Padding{0, 30, 10};
    TListChoice Filename_Display{int(kFilenameDisplayEntries.size()), 2, Kind::RadioGroup};
    bool Page_Position_Heading = false;

    // "Page Index"; the two button files are saved only while UseImageButtons is on.
    TListChoice IndexLayout{int(kIndexLayoutEntries.size()), 0, Kind::RadioGroup};
    std::string Page_Number_Prefix = "Page";
    bool UseImageButtons = false;
    std::string Selected_Page_Index_File;
    std::string Other_Page_Index_File;
    bool IndexInThumbPages = true;
    bool IndexInImagePages = true;

    // "Page Index 2"
    TColourChoice Displayed_Page_Text_Colour;
    TColourChoice Other_Page_Text_Colour;
    bool IndexFontCustom = false;
    std::string IndexFontName;
    bool Index_Font_Bold = false;
    bool Index_Font_Italics = false;
    TListChoice IndexFontSize{int(kFontSizeEntries.size()), kFontSizeDefaultEntry};
    TSpinValue Index_Image_Font_Size{2, 144, 10};
    TListChoice Link_Enclosure{int(kLinkEnclosureEntries.size()), 0};
    TColourChoice Link_Enclosure_Colour;

    // "Image Display"
    bool DisplayAsImage = true;
    std::string Image_Style_File;
    bool Image_Heading = false;
    TListChoice ImageHeaderMode{int(kImageHeaderModeEntries.size()), ihmSameAsIndex};
    std::string Image_Header_File;
    std::string Image_Header_HTML;
    TListChoice ImageFooterMode{int(kImageFooterModeEntries.size()), ihmSameAsIndex};
    std::string Image_Footer_File;
    std::string Image_Footer_HTML;
    bool Image_UseSameNavGraphics = true;
    bool ImageNavigationBar = false;

    // "Page Text"
    bool DefaultFontCustom = false;
    std::string DefaultFontName;
    bool Default_Font_Bold = false;
    bool Default_Font_Italics = false;
    TListChoice DefaultFontSize{int(kFontSizeEntries.size()), kFontSizeDefaultEntry};
    TListChoice Page_Position_Heading_Size{int(kHeadingSizeEntries.size()), 0};
    TColourChoice Heading_Colour;
    bool QuillonLink = false;

    // "Other"; the three files are saved only while UseCustomButtons is on.
    bool UseCustomButtons = false;
    std::string Previous_Page_File;
    std::string Next_Page_File;
    std::string Return_To_Index_File;
    TListChoice Image_Display_Method{int(kImageDisplayMethodEntries.size()), 0};

    // Key values derived from control states.
    std::string Default_Font() const { return DefaultFontCustom ? DefaultFontName : ""; }
    std::string Index_Font() const { return IndexFontCustom ? IndexFontName : ""; }
    // The font size entry minus 2: -2 to +4, 0 for "Default", -3 with no selection.
    int Default_Font_Size() const { return DefaultFontSize.index() - kFontSizeDefaultEntry; }
    int Index_Font_Size() const { return IndexFontSize.index() - kFontSizeDefaultEntry; }
    std::string Index_Layout() const {
        return IndexLayout.index() == 1 ? "Horizontal" : "Vertical";
    }
    bool Image_Header_Same_As_Index() const { return ImageHeaderMode.index() == ihmSameAsIndex; }
    bool Image_Footer_Same_As_Index() const { return ImageFooterMode.index() == ihmSameAsIndex; }

    bool operator==(const TRotationSettings&) const = default;
};

// Gives every list without a choice its default: heading size H1, enclosure "None", both font
// sizes "Default", image header and footer mode 1, image display method 0, and Default for a
// colour list with neither an entry nor a custom colour.
void SetDefaultValues(TRotationSettings& settings);

// Fills each empty previous, next and return-to-index file with the sample button from
// dataDirectory + "navgraph/" when that file exists.
void setDefaultNavigationFiles(TRotationSettings& settings, std::string_view dataDirectory);

// Where a rotation's settings are stored and what its default folder depends on.
struct TRotationStore {
    std::filesystem::path SiteFile; // SiteKey + ".ini" in the data directory
    std::string DataDirectory;      // with its trailing "/"
    std::string SitePath;           // the site's folder, expanded
    bool UseRotations = false;
};

inline constexpr std::string_view kSaveRotationError =
    "Error encountered saving the settings for the current rotation.  Ensure you have "
    "sufficient disk space and write access to this drive";

// Writes the settings into section "Rotation_" + n in one rewrite, Status and Rotation_Path
// only withStatus. A negative n writes nothing. A failure is shown as a warning; false then.
bool SaveRotation(const TRotationSettings& settings, const TRotationStore& store, int n,
                  bool withStatus, platform::Prompts& prompts);

// Reads section "Rotation_" + n over the settings: a missing key leaves its field as it is.
// withStatus reads Status, loadPath reads Rotation_Path (or the default folder). False when the
// file cannot be read; the fields read so far keep their new values.
bool LoadRotation(TRotationSettings& settings, const TRotationStore& store, int n, bool loadPath,
                  bool withStatus);

// "Apply to All": saves the settings into rotations 1 to rotationCount without status, so each
// keeps its own Status and Rotation_Path. Stops at the first failure (already shown).
bool applyToAll(const TRotationSettings& settings, const TRotationStore& store, int rotationCount,
                platform::Prompts& prompts);

} // namespace gallery
