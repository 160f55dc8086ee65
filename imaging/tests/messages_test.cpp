/*
 * Checks the message table behind GetPGLangStr. Each entry is looked up by number in the language
 * column chosen by the global PGLanguage. The S1, S2 and S3 variants fill the %S placeholders,
 * CheckPGLangStrEntries verifies the table's order, and library exceptions carry text from the
 * column set when they are raised. Tests change PGLanguage freely, so the fixture returns it to
 * column 0 after each one.
 */
#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"

#include <gtest/gtest.h>

#include <vector>

namespace imaging {
namespace {

class MessagesTest : public ::testing::Test {
protected:
    // PGLanguage is global and shared by every test, so without this reset a test that switches
    // column would change the texts that later tests expect.
    void TearDown() override { PGLanguage = 0; }
};

// One expected lookup: the text of entry number entry in language column language, compared
// character for character with typos and punctuation as stored.
struct TextCase {
    int entry;
    int language;
    const char* text;
};

TEST_F(MessagesTest, EntriesReadInEveryLanguageExactlyAsWritten) {
    // Entries 0 and 84, and cells such as entry 26 in column 5, hold empty text, so an empty
    // string here is an expected value.
    const TextCase cases[] = {
        {1, 0, "X, Y index out of range"},
        {1, 1, "X, Y Index außerhalb des zulässigen Bereiches"},
        {2, 4, "No paleta"},
        {4, 4, "Formato de portapapeles inválido"},
        {6, 3, "Onbekend bestand formaat"},
        {15, 3, "16,7 miljoen kleuren"},
        {18, 0,
         "The graphic cannot be saved with to a %S1 file with the current color resolution (%S2)"},
        {19, 0, "Unknown file extension \"%S1\""},
        {19, 2, "Extension de fichier inconnue \"%S1\"."},
        {19, 3, "Onbekende bestand extensie"},
        {21, 1, "Nagative Höhe"},
        {22, 1, "Negative Breite"},
        {24, 1, "Bit"},
        {25, 5, "Image files"},
        {26, 5, ""},
        {29, 2, "Opération abandonnée par l'utilisateur."},
        {31, 2, "%S1 a échoué"},
        {35, 4, "Altura o anchura nulas"},
        {36, 3, "Ongeldige kleur resolutie"},
        {0, 0, ""},
        {84, 0, ""},
        {85, 0, "Unsupported compression %S1"},
        {86, 1, "%S1 Bit pro Sample nicht unterstützt"},
        {87, 2, "Tuiles non supportées"},
        {88, 4, "BigTIFF no soportado"},
        {89, 3, "Gescheiden vlakken niet ondersteund"},
        {89, 5, ""},
        {90, 0, "%S1 JPEG not supported"},
        {90, 1, "%S1-JPEG nicht unterstützt"},
        {90, 2, "JPEG %S1 non supporté"},
        {91, 3, "Headerversie %S1 niet ondersteund"},
        {91, 4, "Versión de cabecera %S1 no soportada"},
    };
    for (const TextCase& c : cases) {
        // GetPGLangStr takes only the entry number, so the column must be set through the global
        // before each lookup.
        PGLanguage = static_cast<std::uint8_t>(c.language);
        EXPECT_EQ(GetPGLangStr(c.entry), c.text) << "entry " << c.entry << " column " << c.language;
    }
}

TEST_F(MessagesTest, UnknownColumnOrEntryGivesEmptyText) {
    // Column 6 is past the columns listed above, PGLangStrEntryCount is one past the last entry
    // and -1 is below the first; all three give empty text instead of throwing.
    PGLanguage = 6;
    EXPECT_EQ(GetPGLangStr(1), "");
    PGLanguage = 0;
    EXPECT_EQ(GetPGLangStr(PGLangStrEntryCount), "");
    EXPECT_EQ(GetPGLangStr(-1), "");
}

TEST_F(MessagesTest, PlaceholdersAreFilledAtTheirFirstOccurrence) {
    // Entry 16 reads "%S1 is empty", so its one argument replaces %S1 in place.
    EXPECT_EQ(GetPGLangStrS1(16, "FileFormatWriters"), "FileFormatWriters is empty");
    EXPECT_EQ(GetPGLangStrS3(17, "Bitmap", "256 colors", "16.7 million colors"),
              "The graphic cannot be saved to a Bitmap file with the current color resolution "
              "(256 colors).\n\nThe graphic will be saved with a different color resolution "
              "(16.7 million colors).");
    EXPECT_EQ(GetPGLangStrS2(18, "Bitmap", "16 colors"),
              "The graphic cannot be saved with to a Bitmap file with the current color "
              "resolution (16 colors)");
    // An argument carrying a later placeholder is filled by the later step.
    EXPECT_EQ(GetPGLangStrS2(7, "x%S2", "y"), "xy invalid");
    // In column 3, entry 19 has no %S1, so the argument is dropped and the stored text comes back
    // unchanged.
    PGLanguage = 3;
    EXPECT_EQ(GetPGLangStrS1(19, "abc"), "Onbekende bestand extensie");
}

TEST_F(MessagesTest, TableIsInOrderAndAMisplacedEntryIsReported) {
    // The built-in table passes, while a copy with entries 3 and 4 swapped must fail with a
    // message that names both positions.
    EXPECT_NO_THROW(CheckPGLangStrEntries());
    std::vector<TPGLangStrEntry> entries(PGLangStrEntries().begin(), PGLangStrEntries().end());
    std::swap(entries[3], entries[4]);
    try {
        CheckPGLangStrEntries(entries.data(), static_cast<int>(entries.size()));
        FAIL() << "no exception";
    } catch (const EPixelGraphic& e) {
        EXPECT_STREQ(e.what(), "PGLangStrEntries order wrong 3 and 4 are not identical");
    }
}

TEST_F(MessagesTest, LibraryErrorsCarryTextsInTheLanguageSet) {
    TPixelGraphic image;
    // The German column is active when the negative width is rejected, so the text is entry 22 of
    // column 1; the English column is back for the height.
    PGLanguage = 1;
    try {
        image.SetSize(-1, 1, bc8);
        FAIL() << "no exception";
    } catch (const EPGInvalidSize& e) {
        EXPECT_STREQ(e.what(), "Negative Breite");
    }
    PGLanguage = 0;
    try {
        image.SetSize(1, -1, bc8);
        FAIL() << "no exception";
    } catch (const EPGInvalidSize& e) {
        EXPECT_STREQ(e.what(), "Negative height");
    }
    try {
        BitCountNumToBitCount(16);
        FAIL() << "no exception";
    } catch (const EPGInvalidBitCountNum& e) {
        EXPECT_STREQ(e.what(), "Invalid value for BitCountNum");
    }
}

} // namespace
} // namespace imaging
