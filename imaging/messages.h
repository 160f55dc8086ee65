#pragma once
// The image library's message table (one column per language) and its exception family.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace imaging {

// Column of the message table: 0 English, 1 German, 2 French, 3 Dutch, 4 Spanish, 5 sixth.
extern std::uint8_t PGLanguage;

struct TPGLangStrEntry {
    std::uint8_t number;
    std::array<std::string_view, 6> texts;
};

// 0 to 84 as the library always had them; later entries are appended.
inline constexpr int PGLangStrEntryCount = 92;

const std::array<TPGLangStrEntry, PGLangStrEntryCount>& PGLangStrEntries();

// Text of an entry in the column PGLanguage; empty for an unknown column or entry.
std::string GetPGLangStr(int entry);
// The text with "%S1" (then "%S2", "%S3") replaced at its first occurrence each.
std::string GetPGLangStrS1(int entry, std::string_view s1);
std::string GetPGLangStrS2(int entry, std::string_view s1, std::string_view s2);
std::string GetPGLangStrS3(int entry, std::string_view s1, std::string_view s2,
                           std::string_view s3);
// Raises EPixelGraphic when an entry does not sit at its own number.
void CheckPGLangStrEntries();
void CheckPGLangStrEntries(const TPGLangStrEntry* entries, int count);

class EPixelGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#define IMAGING_EXCEPTION(Name)                                                                    \
    class Name : public EPixelGraphic {                                                            \
    public:                                                                                        \
        using EPixelGraphic::EPixelGraphic;                                                        \
    }

IMAGING_EXCEPTION(EPGXYIndexOutOfRange);
IMAGING_EXCEPTION(EPGNoPalette);
IMAGING_EXCEPTION(EPGInvalidPaletteIndex);
IMAGING_EXCEPTION(EPGUnknownClipboardFormat);
IMAGING_EXCEPTION(EPGUnknownFileFormat);
IMAGING_EXCEPTION(EPGFileFormatWritersEmpty);
IMAGING_EXCEPTION(EPGUnknownExtension);
IMAGING_EXCEPTION(EPGCanWriteResolutionsEmpty);
IMAGING_EXCEPTION(EPGCannotWriteColorRes);
IMAGING_EXCEPTION(EPGInvalidBitCountNum);
IMAGING_EXCEPTION(EPGInvalidSize);
IMAGING_EXCEPTION(EPGBMPFileFormatReader);
IMAGING_EXCEPTION(EPGJPGFileFormatReaderWriter);
IMAGING_EXCEPTION(EPGPNGFileFormatReaderWriter);
IMAGING_EXCEPTION(EPGPCXFileFormatReader);
IMAGING_EXCEPTION(EPGPxMFileFormatReader);
IMAGING_EXCEPTION(EPGPxMFileFormatWriter);
IMAGING_EXCEPTION(EPGTGAFileFormatReader);
IMAGING_EXCEPTION(EPGTIFFileFormatReader);
IMAGING_EXCEPTION(EPGTIFFileFormatWriter);

#undef IMAGING_EXCEPTION

} // namespace imaging
