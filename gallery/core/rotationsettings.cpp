/*
 * Reads and writes one rotation's section of the site settings file, and converts colour choices
 * to and from text. LoadRotation runs readSettings through a SectionReader. Missing keys mostly
 * leave fields as they were, while several flags and modes fall back to fixed defaults.
 * SaveRotation turns the settings into key/value pairs with settingsKeys, storing paths under the
 * data directory in their "%/" form. The header and footer pairs and the custom-button keys are
 * written so that the next load rebuilds the same mode and button flags. TColourChoice keeps a
 * table entry, a custom colour, Default or nothing.
 */
#include "gallery/core/rotationsettings.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "platform/inifile.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace gallery {

namespace {

// Table entries 1 to 13 of the colour lists.
constexpr std::array<TColor, 14> kColourTable = {
    0x000000, // 0: Default, not a colour
    0x000000, // black
    0xFFFFFF, // white
    0x808080, // gray
    0xC0C0C0, // silver
    0x00FFFF, // yellow
    0x808000, // teal
    0x008000, // green
    0x0000FF, // red
    0x800080, // purple
    0x800000, // navy
    0x000080, // maroon
    0xFF0000, // blue
    0xFF00FF, // fuchsia
};

// Colour values keep red in the low byte, so clRed is 0x0000FF and clBlue 0xFF0000.
struct NamedColour {
    std::string_view name;
    TColor colour;
};

// The names used by ColorToString and StringToColor; the first match wins in both directions.
constexpr std::array<NamedColour, 16> kColourNames = {{
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
}};

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Comparing sizes first makes the element comparison safe. The unsigned cast keeps bytes above
    // 127 valid for std::tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const char* boolText(bool b) {
    return b ? "True" : "False";
}

// Selects entry value + offset without overflowing on a huge stored value.
void selectOffset(TListChoice& list, int value, int offset) {
    // Done in long long so that a stored value near INT_MAX plus a positive offset clamps to
    // INT_MAX instead of wrapping to a negative entry.
    const long long entry = static_cast<long long>(value) + offset;
    list.select(static_cast<int>(std::clamp<long long>(entry, std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max())));
}

// Reads the keys of one rotation section. A missing key leaves the field as it is.
class SectionReader {
public:
    // Keeps a reference to ini and a view of dataDir; both must outlive the reader.
    SectionReader(const platform::IniFile& ini, std::string section, std::string_view dataDir)
        : ini_(ini), section_(std::move(section)), dataDir_(dataDir) {}

    bool has(std::string_view key) const { return ini_.valueExists(section_, key); }
    std::string text(std::string_view key, std::string_view def) const {
        return ini_.readString(section_, key, def);
    }
    bool flag(std::string_view key, bool def) const { return ini_.readBool(section_, key, def); }
    // The field changes only when the key exists. A present but blank value sets it to "", which
    // readSettings later treats as "no file".
    void path(std::string_view key, std::string& field) const {
        if (has(key))
            field = expandpath(text(key, ""), dataDir_);
    }
    void string(std::string_view key, std::string& field) const {
        if (has(key))
            field = text(key, "");
    }

    enum class Num { Missing, Read, Bad };
    // Missing and Bad are kept apart so that each caller can choose between keeping its field and
    // forcing a default.
    Num number(std::string_view key, int& value) const {
        if (!has(key))
            return Num::Missing;
        return platform::parseIniInteger(text(key, ""), value) ? Num::Read : Num::Bad;
    }

    std::string_view dataDir() const { return dataDir_; }

private:
    const platform::IniFile& ini_;
    std::string section_;
    // A view only: the data directory string belongs to the caller.
    std::string_view dataDir_;
};

// Mode 0; a non-empty HTML chooses htmlMode, a non-empty file chooses fileMode, so the file
// wins when both are set. A rotation without a list file has none: the list of the rotation
// loaded before is not offered as its own.
void readHeader(const SectionReader& r, std::string_view fileKey, std::string_view htmlKey,
                TListChoice& mode, std::string& file, std::string& html, int htmlMode,
                int fileMode) {
    // Reset first, so that a section with neither key does not keep the mode of the rotation
    // loaded before.
    mode.select(0);
    const std::string h = r.text(htmlKey, "");
    // An empty HTML value leaves html as it was; only the mode decides whether it is used or
    // saved.
    if (!h.empty()) {
        html = h;
        mode.select(htmlMode);
    }
    const std::string f = r.text(fileKey, "");
    // Unlike html, the file field is always overwritten, even with "".
    file = f.empty() ? std::string() : expandpath(f, r.dataDir());
    // For example, with both keys set the mode passes through htmlMode to fileMode, and the file
    // wins.
    if (!file.empty())
        mode.select(fileMode);
}

void readImageHeader(const SectionReader& r, std::string_view sameKey, std::string_view fileKey,
                     std::string_view htmlKey, TListChoice& mode, std::string& file,
                     std::string& html) {
    // With the same-as-index flag, the image header's own file and HTML fields are left untouched.
    if (r.flag(sameKey, false)) {
        mode.select(ihmSameAsIndex);
        return;
    }
    readHeader(r, fileKey, htmlKey, mode, file, html, ihmSameOnAll, ihmDifferentEach);
}

// The integer block, each key on its own: a value that does not parse keeps its field as it
// is (its default) and leaves every other key to be read.
void readLayoutBlock(const SectionReader& r, TRotationSettings& s) {
    using Num = SectionReader::Num;
    // A missing or unparsable value keeps the field, so a bad key never stops the keys after it
    // from being read.
    const auto spin = [&](std::string_view key, TSpinValue& field) {
        int v = 0;
        if (r.number(key, v) == Num::Read)
            field.setValue(v);
    };
    const auto entry = [&](std::string_view key, TListChoice& field, int offset) {
        int v = 0;
        if (r.number(key, v) == Num::Read)
            selectOffset(field, v, offset);
    };
    const auto font = [&](std::string_view key, bool& custom, std::string& name) {
        if (r.has(key)) {
            name = r.text(key, "");
            // An empty stored name means no custom font.
            custom = !name.empty();
        }
    };
    spin("Thumb_Width", s.Thumb_Width);
    spin("Thumb_Height", s.Thumb_Height);
    spin("Thumb_Border", s.Thumb_Border);
    spin("Thumb_JPEG_Quality", s.Thumb_JPEG_Quality);
    spin("Horizontal_Thumb_Count", s.Horizontal_Thumb_Count);
    spin("Vertical_Thumb_Count", s.Vertical_Thumb_Count);
    entry("Filename_Display", s.Filename_Display, 0);
    entry("Link_Enclosure", s.Link_Enclosure, 0);
    font("Default_Font", s.DefaultFontCustom, s.DefaultFontName);
    entry("Default_Font_Size", s.DefaultFontSize, kFontSizeDefaultEntry);
    font("Index_Font", s.IndexFontCustom, s.IndexFontName);
    entry("Index_Font_Size", s.IndexFontSize, kFontSizeDefaultEntry);
    int buttonFontSize = 10;
    // Unlike the other spins, an unparsable value here is written back as 10, e.g. "abc" sets 10.
    // A missing key leaves the field untouched, because has() is false.
    if (r.number("Index_Image_Font_Size", buttonFontSize) == Num::Bad)
        buttonFontSize = 10;
    if (r.has("Index_Image_Font_Size"))
        s.Index_Image_Font_Size.setValue(buttonFontSize);
    spin("Cell_Spacing", s.Cell_Spacing);
    spin("Cell_Padding", s.Cell_Padding);
}

void readColour(const SectionReader& r, std::string_view key, TColourChoice& colour) {
    // An unparsable colour text still sets the choice, to Default (see setColourFromText).
    if (r.has(key))
        setColourFromText(colour, r.text(key, ""));
}

void readSettings(const SectionReader& r, TRotationSettings& s) {
    using Num = SectionReader::Num;
    r.path("Style_File", s.Style_File);
    readHeader(r, "Header_File", "Header_HTML", s.HeaderMode, s.Header_File, s.Header_HTML,
               hmSameOnAll, hmDifferentEach);
    readHeader(r, "Footer_File", "Footer_HTML", s.FooterMode, s.Footer_File, s.Footer_HTML,
               hmSameOnAll, hmDifferentEach);

    // These flags default to true or false whenever the key is missing; they do not keep the
    // previous rotation's values.
    s.QuillonLink = r.flag("QuillonLink", true);
    s.ImageNavigationBar = r.flag("ImageNavigationBar", true);
    s.IndexInImagePages = r.flag("IndexInImagePages", true);
    s.IndexInThumbPages = r.flag("IndexInThumbPages", true);
    s.Page_Position_Heading = r.flag("Page_Position_Heading", true);

    int heading = 0;
    // When no entry ends up selected (nothing read and nothing chosen before), entry 1 is taken.
    if (r.number("Page_Position_Heading_Size", heading) == Num::Read)
        s.Page_Position_Heading_Size.select(heading);
    if (!s.Page_Position_Heading_Size.selected())
        s.Page_Position_Heading_Size.select(1);

    readLayoutBlock(r, s);

    r.path("Return_To_Index_File", s.Return_To_Index_File);
    r.path("Previous_Page_File", s.Previous_Page_File);
    r.path("Next_Page_File", s.Next_Page_File);
    // The previous and next files are both needed for custom buttons; the return-to-index file is
    // not. This flag must be set before Image_UseSameNavGraphics below.
    s.UseCustomButtons = !s.Previous_Page_File.empty() && !s.Next_Page_File.empty();

    r.path("Selected_Page_Index_File", s.Selected_Page_Index_File);
    r.path("Other_Page_Index_File", s.Other_Page_Index_File);
    // Both page-index button files must be present; blank keys, as saved when the option is off,
    // turn it off.
    s.UseImageButtons = !s.Selected_Page_Index_File.empty() && !s.Other_Page_Index_File.empty();

    readColour(r, "Displayed_Page_Text_Colour", s.Displayed_Page_Text_Colour);
    readColour(r, "Other_Page_Text_Colour", s.Other_Page_Text_Colour);
    readColour(r, "Link_Enclosure_Colour", s.Link_Enclosure_Colour);
    readColour(r, "Heading_Colour", s.Heading_Colour);

    r.string("Page_Number_Prefix", s.Page_Number_Prefix);
    // A missing key reads as "Vertical", and only a case-insensitive "HORIZONTAL" selects entry 1.
    s.IndexLayout.select(equalsNoCase(r.text("Index_Layout", "Vertical"), "HORIZONTAL") ? 1 : 0);
    s.DisplayAsImage = r.flag("DisplayAsImage", true);
    s.Index_Font_Bold = r.flag("Index_Font_Bold", false);
    s.Index_Font_Italics = r.flag("Index_Font_Italics", false);
    s.Default_Font_Bold = r.flag("Default_Font_Bold", false);
    s.Default_Font_Italics = r.flag("Default_Font_Italics", false);

    // The image-page style and header are read only when separate image pages are used; otherwise
    // those fields keep what they held.
    if (!s.DisplayAsImage) {
        r.path("Image_Style_File", s.Image_Style_File);
        readImageHeader(r, "Image_Header_Same_As_Index", "Image_Header_File", "Image_Header_HTML",
                        s.ImageHeaderMode, s.Image_Header_File, s.Image_Header_HTML);
    }

    int method = 0;
    // A missing key keeps the current method, and an unparsable one resets it to 0.
    switch (r.number("Image_Display_Method", method)) {
    case Num::Read:
        s.Image_Display_Method.select(method);
        break;
    case Num::Bad:
        s.Image_Display_Method.select(0);
        break;
    case Num::Missing:
        break;
    }

    readImageHeader(r, "Image_Footer_Same_As_Index", "Image_Footer_File", "Image_Footer_HTML",
                    s.ImageFooterMode, s.Image_Footer_File, s.Image_Footer_HTML);

    s.Image_Heading = r.flag("Image_Heading", true);
    // Forced false whenever custom buttons are off, whatever the stored flag says.
    s.Image_UseSameNavGraphics = s.UseCustomButtons && r.flag("Image_UseSameNavGraphics", true);
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

void addHeader(KeyValues& out, std::string_view dataDir, const std::string& fileKey,
               const std::string& htmlKey, const std::string& file, const std::string& html,
               bool useHtml, bool useFile) {
    // Both keys are always written, the unused one blank. readHeader then restores the mode from
    // whichever is non-empty: hmSameOnAll writes only the HTML, which reloads as htmlMode
    // hmSameOnAll.
    out.emplace_back(fileKey, useFile ? truncatepath(file, dataDir) : "");
    out.emplace_back(htmlKey, useHtml ? html : "");
}

KeyValues settingsKeys(const TRotationSettings& s, std::string_view dataDir, bool withStatus) {
    KeyValues out;
    const auto add = [&](std::string key, std::string value) {
        out.emplace_back(std::move(key), std::move(value));
    };
    const auto addInt = [&](std::string key, int value) {
        add(std::move(key), std::to_string(value));
    };
    const auto addBool = [&](std::string key, bool value) { add(std::move(key), boolText(value)); };
    const auto addPath = [&](std::string key, const std::string& path) {
        add(std::move(key), truncatepath(path, dataDir));
    };

    // Status and Rotation_Path are written only on request, so applyToAll can copy settings
    // without moving or unbuilding rotations.
    if (withStatus) {
        addInt("Status", s.Status);
        addPath("Rotation_Path", s.Rotation_Path);
    }
    addPath("Style_File", s.Style_File);
    const int header = s.HeaderMode.index();
    addHeader(out, dataDir, "Header_File", "Header_HTML", s.Header_File, s.Header_HTML,
              header == hmSameOnAll, header == hmDifferentEach);
    const int footer = s.FooterMode.index();
    addHeader(out, dataDir, "Footer_File", "Footer_HTML", s.Footer_File, s.Footer_HTML,
              footer == hmSameOnAll, footer == hmDifferentEach);
    addBool("ImageNavigationBar", s.ImageNavigationBar);
    addBool("QuillonLink", s.QuillonLink);
    addBool("IndexInThumbPages", s.IndexInThumbPages);
    addBool("IndexInImagePages", s.IndexInImagePages);
    addBool("Page_Position_Heading", s.Page_Position_Heading);
    addInt("Page_Position_Heading_Size", s.Page_Position_Heading_Size.index());
    addInt("Thumb_Width", s.Thumb_Width.value());
    addInt("Cell_Padding", s.Cell_Padding.value());
    addInt("Cell_Spacing", s.Cell_Spacing.value());
    addInt("Thumb_Height", s.Thumb_Height.value());
    addInt("Thumb_Border", s.Thumb_Border.value());
    addInt("Thumb_JPEG_Quality", s.Thumb_JPEG_Quality.value());
    addInt("Horizontal_Thumb_Count", s.Horizontal_Thumb_Count.value());
    addInt("Vertical_Thumb_Count", s.Vertical_Thumb_Count.value());
    add("Default_Font", s.Default_Font());
    addInt("Default_Font_Size", s.Default_Font_Size());
    add("Index_Font", s.Index_Font());
    addInt("Index_Font_Size", s.Index_Font_Size());
    addInt("Index_Image_Font_Size", s.Index_Image_Font_Size.value());
    // Blank button paths when custom buttons are off make the next load derive UseCustomButtons as
    // false again.
    const auto custom = [&](const std::string& path) {
        return s.UseCustomButtons ? truncatepath(path, dataDir) : std::string();
    };
    add("Previous_Page_File", custom(s.Previous_Page_File));
    add("Next_Page_File", custom(s.Next_Page_File));
    add("Return_To_Index_File", custom(s.Return_To_Index_File));
    // An unselected method writes no key, and on reload a missing key leaves the field as it is.
    if (s.Image_Display_Method.selected())
        addInt("Image_Display_Method", s.Image_Display_Method.index());
    // The same round trip as the custom buttons, for UseImageButtons.
    const auto button = [&](const std::string& path) {
        return s.UseImageButtons ? truncatepath(path, dataDir) : std::string();
    };
    add("Selected_Page_Index_File", button(s.Selected_Page_Index_File));
    add("Other_Page_Index_File", button(s.Other_Page_Index_File));
    addInt("Filename_Display", s.Filename_Display.index());
    add("Displayed_Page_Text_Colour", colourText(s.Displayed_Page_Text_Colour));
    add("Other_Page_Text_Colour", colourText(s.Other_Page_Text_Colour));
    add("Link_Enclosure_Colour", colourText(s.Link_Enclosure_Colour));
    add("Heading_Colour", colourText(s.Heading_Colour));
    add("Page_Number_Prefix", s.Page_Number_Prefix);
    addInt("Link_Enclosure", s.Link_Enclosure.index());
    add("Index_Layout", s.Index_Layout());
    addBool("DisplayAsImage", s.DisplayAsImage);
    addPath("Image_Style_File", s.Image_Style_File);
    // In mode 1 the image header's own keys keep whatever the section held.
    addBool("Image_Header_Same_As_Index", s.Image_Header_Same_As_Index());
    if (!s.Image_Header_Same_As_Index())
        addHeader(out, dataDir, "Image_Header_File", "Image_Header_HTML", s.Image_Header_File,
                  s.Image_Header_HTML, s.ImageHeaderMode.index() == ihmSameOnAll,
                  s.ImageHeaderMode.index() == ihmDifferentEach);
    addBool("Image_Footer_Same_As_Index", s.Image_Footer_Same_As_Index());
    if (!s.Image_Footer_Same_As_Index())
        addHeader(out, dataDir, "Image_Footer_File", "Image_Footer_HTML", s.Image_Footer_File,
                  s.Image_Footer_HTML, s.ImageFooterMode.index() == ihmSameOnAll,
                  s.ImageFooterMode.index() == ihmDifferentEach);
    addBool("Image_Heading", s.Image_Heading);
    addBool("Image_UseSameNavGraphics", s.Image_UseSameNavGraphics);
    addBool("Default_Font_Bold", s.Default_Font_Bold);
    addBool("Default_Font_Italics", s.Default_Font_Italics);
    addBool("Index_Font_Bold", s.Index_Font_Bold);
    addBool("Index_Font_Italics", s.Index_Font_Italics);
    return out;
}

} // namespace

TColor Colourcode2tcolor(int entry) {
    // Entry 0 and any entry outside the table give 0.
    return entry >= 1 && entry < int(kColourTable.size()) ? kColourTable[entry] : 0;
}

int tcolor2Colourcode(TColor colour) {
    // The search starts at 1, so black gives entry 1, not the Default slot. A colour not in the
    // table, e.g. 0x008080, gives 0.
    for (int e = 1; e < int(kColourTable.size()); ++e)
        if (kColourTable[e] == colour)
            return e;
    return 0;
}

int TColourChoice::entry() const {
    // Custom colours and an empty choice both report -1.
    switch (state_) {
    case State::Default:
        return kColourDefaultEntry;
    case State::Table:
        return entry_;
    default:
        return -1;
    }
}

TColor TColourChoice::IsColour() const {
    // Default and an empty choice both give 0, so callers must check state() to tell them from
    // black.
    switch (state_) {
    case State::Table:
        return Colourcode2tcolor(entry_);
    case State::Custom:
        return colour_;
    default:
        return 0;
    }
}

void TColourChoice::selectEntry(int entry) {
    // Cleared first, so no entry or colour from an earlier state survives a change.
    entry_ = 0;
    colour_ = 0;
    if (entry == kColourDefaultEntry) {
        state_ = State::Default;
    } else if (entry >= 1 && entry < kColourOtherEntry) {
        state_ = State::Table;
        entry_ = entry;
    } else {
        state_ = State::None;
    }
}

void TColourChoice::setColour(TColor colour) {
    // A colour in the table becomes that table entry, e.g. 0x0000FF becomes entry 8. Any other
    // colour is kept as a custom one.
    const int e = tcolor2Colourcode(colour);
    if (e > 0) {
        selectEntry(e);
        return;
    }
    state_ = State::Custom;
    entry_ = 0;
    colour_ = colour;
}

void TColourChoice::SetDefaultSetColour(bool isDefault, TColor colour) {
    if (isDefault)
        selectEntry(kColourDefaultEntry);
    else
        setColour(colour);
}

std::string ColorToString(TColor colour) {
    for (const NamedColour& n : kColourNames)
        if (n.colour == colour)
            return std::string(n.name);
    // Any other colour is written as "$" and eight hex digits, highest nibble first: 0x123456
    // gives "$00123456".
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "$";
    for (int shift = 28; shift >= 0; shift -= 4)
        out += digits[(colour >> shift) & 0xF];
    return out;
}

bool StringToColor(std::string_view text, TColor& colour) {
    // Names match without regard to letter case, so "CLRED" is read as red.
    for (const NamedColour& n : kColourNames)
        if (equalsNoCase(text, n.name)) {
            colour = n.colour;
            return true;
        }
    int value = 0;
    // Anything that is neither a name nor an integer the settings-file parser accepts fails, and
    // colour is left unchanged.
    if (!platform::parseIniInteger(text, value))
        return false;
    // The integer's bits are taken as the colour as they stand, red in the low byte.
    colour = static_cast<TColor>(value);
    return true;
}

std::string colourText(const TColourChoice& choice) {
    switch (choice.state()) {
    case TColourChoice::State::Table:
    case TColourChoice::State::Custom:
        return ColorToString(choice.IsColour());
    default:
        // A list without a choice would become Default on the next showing of the dialog.
        return "Default";
    }
}

void setColourFromText(TColourChoice& choice, std::string_view text) {
    TColor colour = 0;
    // "Default" in any letter case, and any unreadable text, both select the Default entry.
    if (!equalsNoCase(text, "Default") && StringToColor(text, colour))
        choice.setColour(colour);
    else
        choice.selectEntry(kColourDefaultEntry);
}

void SetDefaultValues(TRotationSettings& s) {
    // Only lists with no selection are filled; a choice already made or loaded is kept.
    const auto fill = [](TListChoice& list, int entry) {
        if (!list.selected())
            list.select(entry);
    };
    fill(s.Page_Position_Heading_Size, 0);
    fill(s.Link_Enclosure, 0);
    fill(s.DefaultFontSize, kFontSizeDefaultEntry);
    fill(s.IndexFontSize, kFontSizeDefaultEntry);
    fill(s.ImageHeaderMode, ihmSameAsIndex);
    fill(s.ImageFooterMode, ihmSameAsIndex);
    fill(s.Image_Display_Method, 0);
    // A custom colour is a choice: only a list with none at all goes back to Default.
    for (TColourChoice* c : {&s.Displayed_Page_Text_Colour, &s.Other_Page_Text_Colour,
                             &s.Link_Enclosure_Colour, &s.Heading_Colour})
        if (c->state() == TColourChoice::State::None)
            c->selectEntry(kColourDefaultEntry);
}

void setDefaultNavigationFiles(TRotationSettings& s, std::string_view dataDirectory) {
    const auto fill = [&](std::string& field, const char* name) {
        // A file already chosen is never replaced.
        if (!field.empty())
            return;
        // For example, data directory "/data" gives "/data/navgraph/Next.gif". When the sample
        // file is missing, the field stays empty.
        const std::string sample = fixpath(dataDirectory, FolderEnd::Slash) + "navgraph/" + name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(sample, ec))
            field = sample;
    };
    fill(s.Next_Page_File, "Next.gif");
    fill(s.Previous_Page_File, "Previous.gif");
    fill(s.Return_To_Index_File, "Index.gif");
}

bool SaveRotation(const TRotationSettings& settings, const TRotationStore& store, int n,
                  bool withStatus, platform::Prompts& prompts) {
    // A negative rotation number fails without a warning.
    if (n < 0)
        return false;
    try {
        platform::IniFile ini(store.SiteFile);
        // Any exception while opening or writing the file becomes a single warning and false.
        ini.writeStrings(rotationSection(n),
                         settingsKeys(settings, store.DataDirectory, withStatus));
        return true;
    } catch (const std::exception&) {
        prompts.warning(std::string(kSaveRotationError));
        return false;
    }
}

bool LoadRotation(TRotationSettings& settings, const TRotationStore& store, int n, bool loadPath,
                  bool withStatus) {
    if (n < 0)
        return false;
    try {
        const platform::IniFile ini(store.SiteFile);
        const SectionReader r(ini, rotationSection(n), store.DataDirectory);
        if (withStatus) {
            // Read as int, then clamped to the int16 range, so 70000 is stored as 32767.
            const int status = ini.readInteger(rotationSection(n), "Status", 0);
            settings.Status = static_cast<std::int16_t>(
                std::clamp<int>(status, std::numeric_limits<std::int16_t>::min(),
                                std::numeric_limits<std::int16_t>::max()));
        }
        if (loadPath)
            settings.Rotation_Path =
                rotationPath(ini, store.SitePath, n, store.UseRotations, store.DataDirectory);
        readSettings(r, settings);
        return true;
    } catch (const std::exception&) {
        // An exception partway through leaves the fields already read changed, so settings may be
        // partly loaded.
        return false;
    }
}

bool applyToAll(const TRotationSettings& settings, const TRotationStore& store, int rotationCount,
                platform::Prompts& prompts) {
    // Bounded like the rotation list; a count of 0 or less writes nothing and returns true.
    const int count = std::min(rotationCount, kMaxRotations);
    for (int n = 1; n <= count; ++n)
        if (!SaveRotation(settings, store, n, false, prompts))
            return false;
    return true;
}

} // namespace gallery
