/*
 * Exercises the image format registry end to end: the order in which format registrations run, how
 * a reader is chosen by signature or extension, gamma correction on load, colour-resolution
 * conversion and prompting on save, how saves handle failures and links, information queries,
 * warnings, and the imgconv tool run as a child process. The Registry fixture adds four test
 * formats once per suite. RecordingWriter reports through the global recorded, and GammaReader
 * takes its ramp settings from the global gammaSetup, so tests set or reset these before each load
 * or save. Dialogs come from a ScriptedPrompts installed by PromptsScope, and every expected
 * prompt must be used before the scope ends.
 */
#include "imaging/bmp.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"
#include "platform/scriptedprompts.h"
#include "platform/tests/recordedcalls.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace imaging {
namespace {

// --- Registration order ---

std::vector<std::string> registrationLog;

// Scans the reader list for the bmp extension; the registration callbacks call it to learn whether
// the BMP registration has run yet.
bool bmpRegistered() {
    for (const auto& r : FileFormatReaders())
        if (r->extension == "bmp")
            return true;
    return false;
}

// Runs at registration time and appends to registrationLog; the first test expects it to run
// before BMP is registered.
void registerEarly() {
    registrationLog.push_back(bmpRegistered() ? "early after bmp" : "early before bmp");
}
void registerLate() {
    registrationLog.push_back(bmpRegistered() ? "late after bmp" : "late before bmp");
}

// Defined in the reverse of the expected order, so the log checked by the first test matches only
// if registrations run by priority (fpBMP - 50, then fpBMP, then fpBMP + 50) and not by definition
// order.
const TFormatRegistration lateRegistration(fpBMP + 50, registerLate);
const TFormatRegistration earlyRegistration(fpBMP - 50, registerEarly);

// --- Test formats ---

// Selected by its extension only; decodes nothing but a 2 x 1 image.
class ExtensionOnlyReader : public TFileFormatReader {
public:
    ExtensionOnlyReader() : TFileFormatReader("tst", "Test") {}
    // The stream and the int argument are ignored, so any bytes give the same 2 x 1 24-bit image
    // once this reader is chosen.
    void ReadFromStream(QIODevice&, TPixelGraphic& graphic, int) override {
        graphic.SetSize(2, 1, bc24);
    }
};

// Gives a ramp with the gamma the test sets.
struct GammaSetup {
    // When true the reader fills a 256-entry palette instead of 24-bit pixels, so correction is
    // checked on palette entries.
    bool paletted = false;
    // Passed to SetGamma after the ramp is built; the gamma test compares the loaded colours with
    // its formula using this value.
    long double gamma = 1.0L;
};
GammaSetup gammaSetup;

class GammaReader : public TFileFormatReader {
public:
    GammaReader() : TFileFormatReader("gam", "Gamma") {}
    void ReadFromStream(QIODevice&, TPixelGraphic& graphic, int) override {
        // The ramp puts i, 255 - i and i / 2 into red, green and blue, so the three channels cover
        // different values; for i = 10 the colour is (10, 245, 5).
        if (gammaSetup.paletted) {
            graphic.SetSize(256, 1, bc8);
            graphic.SetPaletteCount(256);
            for (int i = 0; i < 256; ++i) {
                graphic.SetPaletteColor(i, rgb(i, 255 - i, i / 2));
                graphic.SetPixelIndex(i, 0, static_cast<std::uint32_t>(i));
            }
        } else {
            graphic.SetSize(256, 1, bc24);
            for (int i = 0; i < 256; ++i)
                graphic.SetPixelColor(i, 0, rgb(i, 255 - i, i / 2));
        }
        graphic.SetGamma(gammaSetup.gamma);
    }
};

// Records what the save chain hands it.
struct Recorded {
    // Counts WriteToStream calls; tests reset the whole struct before a save so that a refused
    // save shows 0.
    int calls = 0;
    TColorResolution resolution = cr16M;
    int width = 0, height = 0;
    // Compared with the saved image's address: equal only when the save chain passed the image
    // itself and not a converted copy.
    const TPixelGraphic* graphic = nullptr;
};
Recorded recorded;

class RecordingWriter : public TFileFormatWriter {
public:
    RecordingWriter() : TFileFormatWriter("rec", "Recorder") {}
    std::string ClassName() const override { return "TRecordingWriter"; }
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override {
        ++recorded.calls;
        // Reads the resolution class of what the writer receives, which is after any conversion
        // the save chain made.
        recorded.resolution = currentColorResolution(graphic);
        recorded.width = graphic.GetWidth();
        recorded.height = graphic.GetHeight();
        recorded.graphic = &graphic;
        // Gives the stream some output; these bytes are never checked.
        stream.write("REC", 3);
    }
};

// Writes part of a file, then fails.
class FailingWriter : public TFileFormatWriter {
public:
    FailingWriter() : TFileFormatWriter("bad", "Broken") {
        // All resolutions are writable, so no conversion or prompt runs before WriteToStream
        // fails.
        CanWriteResolutions = TColorResolutions::all();
    }
    void WriteToStream(QIODevice& stream, const TPixelGraphic&) override {
        // Writing part of the file before the throw lets the file test check that a failed save
        // leaves neither partial bytes nor a new file behind.
        stream.write("partial", 7);
        throw EPixelGraphic("disk full");
    }
};

// Looks up the RecordingWriter added by the fixture and dereferences it unchecked, so it needs
// SetUpTestSuite to have run.
TFileFormatWriter& recorder() {
    return *FindFileFormatWriter("rec");
}

// Installs the prompts for its lifetime and removes them on destruction, so a failed assertion or
// exception does not leave the library pointing at a stack-local ScriptedPrompts.
class PromptsScope {
public:
    explicit PromptsScope(platform::Prompts& prompts) { SetPGPrompts(&prompts); }
    ~PromptsScope() { SetPGPrompts(nullptr); }
};

class Registry : public testing::Test {
protected:
    // Runs once per suite, so each test format is added to the global lists a single time.
    static void SetUpTestSuite() {
        PGraphicInit();
        AddFileFormatReader(std::make_unique<ExtensionOnlyReader>());
        AddFileFormatReader(std::make_unique<GammaReader>());
        AddFileFormatWriter(std::make_unique<RecordingWriter>());
        AddFileFormatWriter(std::make_unique<FailingWriter>());
    }
    void SetUp() override {
        // Options, the recorded struct and the recorder's writable resolutions are global and
        // changed by tests, so each test starts from the same state.
        PGResetOptions();
        recorded = Recorded{};
        recorder().CanWriteResolutions = TColorResolutions::all();
        ASSERT_TRUE(dir.isValid());
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    static void writeBytes(const std::string& file, const QByteArray& bytes) {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray readBytes(const std::string& file) {
        QFile f(QString::fromStdString(file));
        // A missing or unreadable file reads as empty bytes instead of failing here.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Encodes a width x height 24-bit image into memory with pixel (0, 0) set to (1, 2, 3); the
    // information test reads these bytes back as a Windows RGB bitmap.
    static QByteArray bmpBytes(int width, int height) {
        TPixelGraphic image;
        image.SetSize(width, height, bc24);
        image.SetPixelColor(0, 0, rgb(1, 2, 3));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.SaveToStream(buffer);
        return bytes;
    }

    // A fresh folder for each test, removed with the fixture, so file names can repeat across
    // tests.
    QTemporaryDir dir;
};

// Checks the callback log, that both lists are sorted by extension, that bmp, dib and rle readers
// exist, and that a duplicate writer extension is ignored.
TEST_F(Registry, RegistrationsRunInTableOrderAndListsAreSortedOnce) {
    EXPECT_EQ(registrationLog, (std::vector<std::string>{"early before bmp", "late after bmp"}));
    std::vector<std::string> exts;
    for (const auto& r : FileFormatReaders())
        exts.push_back(r->extension);
    EXPECT_TRUE(std::is_sorted(exts.begin(), exts.end()));
    for (const char* ext : {"bmp", "dib", "rle"})
        EXPECT_NE(std::find(exts.begin(), exts.end(), ext), exts.end()) << ext;
    std::vector<std::string> writerExts;
    for (const auto& w : FileFormatWriters())
        writerExts.push_back(w->extension);
    EXPECT_TRUE(std::is_sorted(writerExts.begin(), writerExts.end()));

    // An extension is registered once per list.
    const auto before = FileFormatWriters().size();
    // Adding a second BMP writer leaves the count unchanged, and the dib entry still has
    // ShowInFilter 0.
    AddFileFormatWriter(std::make_unique<TBMPFileFormatWriter>());
    EXPECT_EQ(FileFormatWriters().size(), before);
    EXPECT_EQ(FindFileFormatWriter("dib")->ShowInFilter, 0);
}

TEST_F(Registry, SignatureWinsOverTheExtension) {
    // BMP bytes under a .jpg name load only if the content's signature decides the reader over the
    // jpg extension.
    writeBytes(path("photo.jpg"), bmpBytes(3, 2));
    TPixelGraphic image;
    image.LoadFromFile(path("photo.jpg"));
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(1, 2, 3));
}

TEST_F(Registry, ExtensionOnlyFormatIsFoundByItsExtensionOnly) {
    // No reader recognises these bytes, so only the extension can select one.
    QByteArray bytes("no signature here");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The lookup is expected to ignore case and a leading dot.
    for (const char* ext : {"tst", ".TST", "Tst"}) {
        TFileFormatReader* reader = FindFileFormatReader(buffer, ext);
        ASSERT_NE(reader, nullptr) << ext;
        EXPECT_EQ(reader->extension, "tst");
    }
    TPixelGraphic image;
    image.LoadFromStreamByExtension(buffer, "tst");
    EXPECT_EQ(image.GetWidth(), 2);

    // From a stream without extension no reader fits: the image is emptied and told so.
    int changes = 0;
    image.OnImageChanged = [&](void*) { ++changes; };
    EXPECT_THROW(image.LoadFromStream(buffer), EPGUnknownFileFormat);
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_GE(changes, 1);
    // An update count of 0 after the throw shows that the update opened by the load was closed
    // anyway.
    EXPECT_EQ(image.GetUpdateCount(), 0);
}

TEST_F(Registry, DamagedFileOfASignatureFormatFindsNoReader) {
    // The name ends in .bmp but the content fails the BMP signature; the load must refuse instead
    // of falling back to the extension.
    writeBytes(path("broken.bmp"), QByteArray("XM this is not a bitmap"));
    TPixelGraphic image;
    try {
        image.LoadFromFile(path("broken.bmp"));
        FAIL() << "loaded a damaged file";
    } catch (const EPGUnknownFileFormat& e) {
        // imgconv prints this same text on standard error in the tool test.
        EXPECT_STREQ(e.what(), "Unknown file format");
    }
}

// A FIFO, a device and a folder are neither queried nor loaded, and nothing waits on the FIFO.
TEST_F(Registry, OnlyRegularFilesAreOpened) {
    const std::string fifo = path("pipe.bmp");
    // A FIFO under a .bmp name: opening it for reading would block with no writer, so the test
    // would hang if the type were checked after opening.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO, a character device and the temporary folder itself.
    for (const std::string& name : {fifo, std::string("/dev/zero"), dir.path().toStdString()}) {
        SCOPED_TRACE(name);
        TGraphicInfo info;
        EXPECT_FALSE(GetGraphicInfo(name, 0, info));
        TPixelGraphic image;
        try {
            image.LoadFromFile(name);
            ADD_FAILURE() << "loaded";
        } catch (const EPixelGraphic& e) {
            // The message must match the library's NotRegularFileText for that name.
            EXPECT_EQ(e.what(), NotRegularFileText(name));
        }
    }
}

TEST_F(Registry, LookupAndInfoQueryKeepTheStreamPosition) {
    // Three junk bytes come before a BMP and the stream is at position 3, so a valid header starts
    // at the current position and not at 0.
    QByteArray bytes = "xyz" + bmpBytes(4, 3);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(3);
    // An empty extension leaves the signature as the only way to choose a reader.
    EXPECT_NE(FindFileFormatReader(buffer, ""), nullptr);
    EXPECT_EQ(buffer.pos(), 3);
    TGraphicInfo info;
    EXPECT_TRUE(GetGraphicInfoFromStream(buffer, "", 0, info));
    EXPECT_EQ(buffer.pos(), 3);
    EXPECT_FALSE(GetGraphicInfoFromStream(buffer, "", 1, info)); // the reader raises
    EXPECT_EQ(buffer.pos(), 3);

    // A stream shorter than the header reads as zero-filled.
    QByteArray shortBytes("BM");
    QBuffer shortBuffer(&shortBytes);
    shortBuffer.open(QIODevice::ReadOnly);
    TFileFormatReader* reader = FindFileFormatReader(shortBuffer, "");
    ASSERT_NE(reader, nullptr);
    // Two bytes are enough for the BMP signature check; the missing header reads as zeros instead
    // of failing, and the position still returns to 0.
    EXPECT_EQ(reader->extension, "bmp");
    EXPECT_EQ(shortBuffer.pos(), 0);
}

TEST_F(Registry, GammaCorrectionFollowsItsFormula) {
    struct Case {
        bool paletted;
        long double gamma;
        bool correction;
        bool corrected;
    };
    // Each case gives paletted, the gamma the reader sets, PGGammaCorrection, and whether the
    // pixels are expected corrected; 2.25 and the paletted 2.12 are expected left as loaded even
    // with correction on.
    const Case cases[] = {
        {false, 1.0L, true, true},   {true, 1.0L, true, true},   {false, 2.5L, true, true},
        {false, 2.25L, true, false}, {true, 2.12L, true, false}, {false, 1.0L, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "gamma " << double(c.gamma) << " paletted " << c.paletted);
        gammaSetup = {c.paletted, c.gamma};
        // A global switch read during the load, so it is set for each case before
        // LoadFromStreamByExtension.
        PGGammaCorrection = c.correction ? 1 : 0;
        // An empty stream is enough because GammaReader ignores it; the gam extension picks the
        // reader.
        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        TPixelGraphic image;
        image.LoadFromStreamByExtension(empty, "gam");
        // A corrected channel v becomes rint(255 * (v / 255) ^ (gamma / PGDisplayGamma)); v = 0
        // and v = 255 stay fixed for any ratio.
        const long double ratio = c.gamma / PGDisplayGamma;
        auto expected = [&](int v) {
            if (!c.corrected)
                return v;
            return static_cast<int>(std::rint(255 * std::pow(v / 255.0L, ratio)));
        };
        for (int i = 0; i < 256; ++i) {
            const ColorRef got = c.paletted ? image.GetPaletteColor(i) : image.GetPixelColor(i, 0);
            ASSERT_EQ(got, rgb(expected(i), expected(255 - i), expected(i / 2))) << "entry " << i;
        }
        // After correction the stored gamma becomes PGDisplayGamma; otherwise it keeps the
        // reader's value.
        EXPECT_EQ(double(image.GetGamma()), double(c.corrected ? PGDisplayGamma : c.gamma));
    }
}

// Images of each resolution class.
void makeImage(TPixelGraphic& image, TColorResolution r) {
    switch (r) {
    case crBlackWhite:
        image.SetSize(4, 3, bc1);
        image.SetPaletteIdent(pBlackWhite);
        break;
    // A bc1 image with its own two-entry palette, not the black and white ident, classifies as
    // cr2Colors.
    case cr2Colors:
        image.SetSize(4, 3, bc1);
        image.SetPaletteCount(2);
        image.SetPaletteColor(0, rgb(200, 0, 0));
        image.SetPaletteColor(1, rgb(0, 0, 200));
        break;
    case cr16Grays:
        image.SetSize(4, 3, bc4);
        image.SetPaletteIdent(pGray16);
        break;
    case cr16SysColors:
        image.SetSize(4, 3, bc4);
        image.SetPaletteIdent(pSys16);
        break;
    // Three-entry custom palettes at 4 and 8 bits give the 16- and 256-colour classes.
    case cr16Colors:
        image.SetSize(4, 3, bc4);
        image.SetPaletteCount(3);
        image.SetPaletteColor(1, rgb(10, 200, 30));
        image.SetPaletteColor(2, rgb(99, 1, 30));
        break;
    case cr256Grays:
        image.SetSize(4, 3, bc8);
        image.SetPaletteIdent(pGray256);
        break;
    case cr256Colors:
        image.SetSize(4, 3, bc8);
        image.SetPaletteCount(3);
        image.SetPaletteColor(1, rgb(10, 200, 30));
        break;
    case cr16M:
        image.SetSize(4, 3, bc24);
        for (int x = 0; x < 4; ++x)
            image.SetPixelColor(x, 1, rgb(60 * x, 255 - 60 * x, 128));
        break;
    }
    // An ASSERT in a void helper returns only from the helper; gtest still records the failure for
    // the calling test.
    ASSERT_EQ(currentColorResolution(image), r);
}

TEST_F(Registry, SaveConvertsToTheFirstResolutionTheWriterCanStore) {
    struct Case {
        TColorResolution current;
        TColorResolutions canWrite;
        TColorResolution expected;
    };
    const TColorResolutions jpeg{cr256Grays, cr16M};
    const TColorResolutions tiff{crBlackWhite, cr16Grays,   cr16SysColors, cr16Colors,
                                 cr256Grays,   cr256Colors, cr16M};
    // For example, 16 grays with the jpeg set goes to 256 grays, 16 system colours with the same
    // set goes to 16M, and black and white with {256 colours, 16M} goes to 256 colours.
    const Case cases[] = {
        {cr16M, {crBlackWhite}, crBlackWhite},
        {cr16SysColors, jpeg, cr16M},
        {cr16M, jpeg, cr16M},
        {cr256Grays, jpeg, cr256Grays},
        {cr16Grays, jpeg, cr256Grays},
        {cr256Colors, jpeg, cr16M},
        {crBlackWhite, {cr256Colors, cr16M}, cr256Colors},
        {cr2Colors, tiff, cr16Colors},
        {cr16M, {cr16Grays}, cr16Grays},
        {cr16M, {cr16SysColors}, cr16SysColors},
        {cr16M, {cr2Colors}, cr2Colors},
        {cr16M, {cr256Colors, cr16Colors}, cr256Colors},
        {crBlackWhite, {cr2Colors, cr16Grays}, cr2Colors},
        {cr256Grays, {crBlackWhite, cr2Colors}, crBlackWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int(c.current));
        recorder().CanWriteResolutions = c.canWrite;
        TPixelGraphic image;
        makeImage(image, c.current);
        // Mode 0 converts without asking, as the mode test shows.
        image.SetColorResConversion(0);
        const TPGBitCount bitsBefore = image.GetBitCount();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        recorded = Recorded{};
        image.SaveToStreamByExtension(out, "rec");
        ASSERT_EQ(recorded.calls, 1);
        EXPECT_EQ(recorded.resolution, c.expected);
        EXPECT_EQ(recorded.width, 4);
        EXPECT_EQ(recorded.height, 3);
        // The writer gets the image itself only when no conversion was needed; otherwise it gets a
        // converted copy.
        EXPECT_EQ(recorded.graphic == &image, c.expected == c.current);
        // An unchanged bit count shows that conversion does not alter the caller's image.
        EXPECT_EQ(image.GetBitCount(), bitsBefore);
    }
}

TEST_F(Registry, ConversionToBlackAndWhiteKeepsTheImageAndDithers) {
    recorder().CanWriteResolutions = {crBlackWhite};
    TPixelGraphic image;
    image.SetSize(2, 1, bc24);
    image.SetPixelColor(0, 0, rgb(255, 255, 255));
    image.SetColorResConversion(0);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.SaveToStreamByExtension(out, "bmp"); // the bmp writer stores 24 bits as they are
    // 54 header bytes plus one row of 2 x 3 = 6 pixel bytes, padded to the 4-byte boundary, giving
    // 8.
    EXPECT_EQ(bytes.size(), 54 + 8);
    image.SaveToStreamByExtension(out, "rec");
    EXPECT_EQ(recorded.resolution, crBlackWhite);
    // Converting for the black and white recorder leaves the source's white pixel as it was.
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(255, 255, 255));
}

TEST_F(Registry, ConversionModesAskAsTheImageSays) {
    const std::string question =
        "The graphic cannot be saved to a Recorder file with the current color resolution "
        "(16.7 million colors).\n\nThe graphic will be saved with a different color "
        "resolution (black and white).";
    const std::string refusal = "The graphic cannot be saved with to a Recorder file with the "
                                "current color resolution (16.7 million colors)";
    struct Case {
        TPGConvertMode mode;
        int prompt; // 0 none, 1 message, 2 question answered OK, 3 question answered Cancel
        bool written;
    };
    // Mode 0 saves silently, 1 warns and saves, 2 asks and saves only on OK, and 3 refuses without
    // asking.
    const Case cases[] = {{0, 0, true}, {1, 1, true}, {2, 2, true}, {2, 3, false}, {3, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " prompt " << c.prompt);
        recorder().CanWriteResolutions = {crBlackWhite};
        platform::ScriptedPrompts prompts;
        if (c.prompt == 1)
            prompts.expectMessage(platform::MsgKind::Warning, question);
        else if (c.prompt == 2)
            prompts.expectQuestion(question, platform::Answer::Ok);
        else if (c.prompt == 3)
            prompts.expectQuestion(question, platform::Answer::Cancel);
        // Built inside the loop, so each case's prompts are installed fresh and removed before the
        // next case.
        PromptsScope scope(prompts);
        TPixelGraphic image;
        makeImage(image, cr16M);
        image.SetColorResConversion(c.mode);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        recorded = Recorded{};
        if (c.written) {
            image.SaveToStreamByExtension(out, "rec");
            EXPECT_EQ(recorded.calls, 1);
        } else {
            try {
                image.SaveToStreamByExtension(out, "rec");
                FAIL() << "saved";
            } catch (const EPGCannotWriteColorRes& e) {
                EXPECT_EQ(e.what(), refusal);
            }
            EXPECT_EQ(recorded.calls, 0);
        }
        // done() confirms that every scripted prompt was used.
        EXPECT_TRUE(prompts.done());
    }
}

TEST_F(Registry, SaveChainErrorsNameWhatIsMissing) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc24);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        image.SaveToStreamByExtension(out, ".XYZ");
        FAIL();
    } catch (const EPGUnknownExtension& e) {
        // The message shows the extension lower-cased and without its dot.
        EXPECT_STREQ(e.what(), "Unknown file extension \"xyz\"");
    }
    // No conversion can satisfy an empty set, so the chain reports it instead of converting.
    recorder().CanWriteResolutions = {};
    try {
        image.SaveToStreamByExtension(out, "rec");
        FAIL();
    } catch (const EPGCanWriteResolutionsEmpty& e) {
        // The writer is named through its ClassName override.
        EXPECT_STREQ(e.what(), "TRecordingWriter.CanWriteResolutions is empty");
    }
    // Upper case with a dot finds the bmp writer.
    QByteArray bytes;
    QBuffer bmp(&bytes);
    bmp.open(QIODevice::WriteOnly);
    image.SaveToStreamByExtension(bmp, ".BMP");
    EXPECT_TRUE(bytes.startsWith("BM"));
}

TEST_F(Registry, FailedSaveLeavesAnExistingFileWholeAndCreatesNoFile) {
    const std::string existing = path("old.bad");
    writeBytes(existing, "precious");
    TPixelGraphic image;
    image.SetSize(2, 2, bc24);
    // FailingWriter throws after writing; the old bytes must survive, so the save must not have
    // written into the named file in place.
    EXPECT_THROW(image.SaveToFile(existing), EPixelGraphic);
    EXPECT_EQ(readBytes(existing), QByteArray("precious"));
    EXPECT_THROW(image.SaveToFile(path("new.bad")), EPixelGraphic);

    // A refused conversion neither.
    recorder().CanWriteResolutions = {crBlackWhite};
    // Mode 3 refuses, so the chain throws before any writer runs, for both a new name and an
    // existing one.
    image.SetColorResConversion(3);
    EXPECT_THROW(image.SaveToFile(path("new.rec")), EPGCannotWriteColorRes);
    writeBytes(path("old.rec"), "kept");
    EXPECT_THROW(image.SaveToFile(path("old.rec")), EPGCannotWriteColorRes);
    EXPECT_EQ(readBytes(path("old.rec")), QByteArray("kept"));

    // Hidden is included so that a leftover dot-named temporary file would show; only the two
    // files the test wrote may remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"old.bad", "old.rec"}));

    // A save that succeeds replaces the file.
    image.SaveToFile(path("old.bmp"));
    // Saving twice shows that a successful save replaces an existing file.
    image.SaveToFile(path("old.bmp"));
    EXPECT_TRUE(readBytes(path("old.bmp")).startsWith("BM"));
}

// A link at the name an image is saved under, or at the temporary name the save picks (or
// one a saver of fixed names would pick), is never written through, by path or by name in an
// open folder.
TEST_F(Registry, ALinkAtAnyNameASaveUsesWritesNothingOutside) {
    const std::string secret = path("secret");
    writeBytes(secret, "secret");
    ASSERT_EQ(::mkdir(path("site").c_str(), 0700), 0);
    const int site = ::open(path("site").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(site, 0);
    TPixelGraphic image;
    image.SetSize(2, 2, bc24);
    for (const bool hardLink : {false, true})
        for (const bool byName : {false, true}) {
            SCOPED_TRACE(std::string(hardLink ? "hard" : "symbolic") + (byName ? " by name" : ""));
            const std::string target = path("site/pic.bmp");
            // Replaces whatever is at the name with a hard or symbolic link to the secret file.
            const auto plant = [&](const std::string& at) {
                std::remove(at.c_str());
                ASSERT_EQ(hardLink ? ::link(secret.c_str(), at.c_str())
                                   : ::symlink(secret.c_str(), at.c_str()),
                          0);
            };
            plant(target);
            // Links also sit at names made by adding to the target's name.
            for (const char* fixed : {"site/pic.bmp.tmp", "site/pic.bmp~", "site/.pic.bmp"})
                plant(path(fixed));
            testing_support::RecordedCalls recorded;
            int planted = 0;
            // planted counts every open of a temporary name starting with .pic.bmp. in site, but a
            // link is planted only on the first, so the save finds its first temporary name taken.
            recorded.onCall = [&](const testing_support::RecordedCalls::Call& c) {
                if (c.name == "open" && c.path.starts_with(path("site/.pic.bmp.")) &&
                    planted++ == 0)
                    plant(c.path);
            };
            {
                platform::UseFileSystemCalls use(recorded);
                // SaveToFileAt names the file relative to the open site folder descriptor.
                if (byName)
                    image.SaveToFileAt(site, "pic.bmp");
                else
                    image.SaveToFile(target);
            }
            // Exactly two such opens: the first met the planted link, and the second used another
            // name.
            EXPECT_EQ(planted, 2) << "the save tried again under another name";
            EXPECT_EQ(readBytes(secret), QByteArray("secret"));
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            // The target ends as a regular file with one link, so the link at that name was
            // replaced and not written through.
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
            EXPECT_TRUE(readBytes(target).startsWith("BM"));
        }
    ::close(site);
}

TEST_F(Registry, InformationQueryDescribesWithoutDecoding) {
    writeBytes(path("a.bmp"), bmpBytes(5, 7));
    TGraphicInfo info;
    ASSERT_TRUE(GetGraphicInfo(path("a.bmp"), 0, info));
    EXPECT_EQ(info.description, "Bitmap");
    EXPECT_EQ(info.formatText, "Windows, RGB");
    EXPECT_EQ(info.extraText, "");
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 7);
    EXPECT_EQ(info.colorsText, "16.7M");
    EXPECT_EQ(info.bitCount, 24);
    EXPECT_EQ(info.imageCount, 1);

    writeBytes(path("junk.bin"), "junk");
    for (const std::string& name :
         {path("junk.bin"), path("missing.bmp"), dir.path().toStdString() + "/", std::string()}) {
        // width is set to 99 first, so the check below shows that a failed query clears the info.
        info.width = 99;
        EXPECT_FALSE(GetGraphicInfo(name, 0, info)) << name;
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.description, "");
    }
}

TEST_F(Registry, ExtensionIsTakenAfterTheLastDot) {
    // dir.d/file has no extension because its only dot comes before the last slash; x.tar.gz gives
    // only gz.
    const std::pair<const char*, const char*> cases[] = {
        {"a.BMP", "bmp"}, {"dir.d/file", ""},    {"x.tar.gz", "gz"},
        {"noext", ""},    {"/p/q.JpEg", "jpeg"},
    };
    for (auto [name, ext] : cases)
        EXPECT_EQ(ExtractFileExtNoDot(name), ext) << name;
}

// The raise callback for PGWarning, used by the first three calls.
void raiseJpg(const std::string& message) {
    throw EPGJPGFileFormatReaderWriter(message);
}

TEST_F(Registry, WarningsFollowTheWarningMode) {
    platform::ScriptedPrompts prompts;
    // Three prompts serve five calls: modes 0 and 3 show nothing, mode 1 shows the warning, and
    // each mode-2 call asks, with the second answered Cancel.
    prompts.expectMessage(platform::MsgKind::Warning, "odd marker")
        .expectQuestion("odd marker", platform::Answer::Ok)
        .expectQuestion("odd marker", platform::Answer::Cancel);
    PromptsScope scope(prompts);
    EXPECT_NO_THROW(PGWarning(0, "JPG", "odd marker", raiseJpg));
    EXPECT_NO_THROW(PGWarning(1, "JPG", "odd marker", raiseJpg));
    EXPECT_NO_THROW(PGWarning(2, "JPG", "odd marker", raiseJpg));
    try {
        PGWarning<EPGJPGFileFormatReaderWriter>(2, "JPG", "odd marker");
        FAIL();
    } catch (const EPGJPGFileFormatReaderWriter& e) {
        // Cancel on a mode-2 question raises the format's error with the abort text instead of the
        // warning.
        EXPECT_STREQ(e.what(), "JPG: Operation aborted on user request");
    }
    // Each prompt shown carries a caption built from the format name.
    for (const auto& shown : prompts.shown())
        EXPECT_EQ(shown.caption, "JPG Warning");
    try {
        PGWarning<EPGJPGFileFormatReaderWriter>(3, "JPG", "odd marker");
        FAIL();
    } catch (const EPGJPGFileFormatReaderWriter& e) {
        // Mode 3 raises the warning text itself, prefixed with the format name, without a prompt.
        EXPECT_STREQ(e.what(), "JPG: odd marker");
    }
    EXPECT_TRUE(prompts.done());
}

// status stays -1 when the tool does not finish within a minute or does not exit normally; no test
// expects that value.
struct ToolRun {
    int status = -1;
    QByteArray out, err;
};

ToolRun runImgconv(const QStringList& args) {
    QProcess p;
    // The directory macro is a string literal, joined to /imgconv at compile time.
    p.start(GALVORA_BIN_DIR "/imgconv", args);
    ToolRun r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

TEST_F(Registry, ImageToolConvertsDescribesAndReportsFailures) {
    writeBytes(path("in.bmp"), bmpBytes(5, 3));
    const QString in = QString::fromStdString(path("in.bmp"));

    const ToolRun info = runImgconv({"--info", in});
    EXPECT_EQ(info.status, 0);
    // --info prints one key: value line per TGraphicInfo field, in a fixed order, with the same
    // values as the in-library query.
    EXPECT_EQ(info.out, QByteArray("description: Bitmap\nformat: Windows, RGB\nextra: \nwidth: 5\n"
                                   "height: 3\ncolors: 16.7M\nbits: 24\nimages: 1\n"));

    const QString out = QString::fromStdString(path("out.dib"));
    // The .dib extension picks the writer registered under dib; reading the file back checks the
    // size and the marked pixel.
    EXPECT_EQ(runImgconv({in, out}).status, 0);
    TPixelGraphic back;
    back.LoadFromFile(out.toStdString());
    EXPECT_EQ(back.GetWidth(), 5);
    EXPECT_EQ(back.GetPixelColor(0, 0), rgb(1, 2, 3));

    // Fast mode doubles 5 x 3 to 10 x 6; pixel (1, 1) comes from source pixel (0, 0), so it keeps
    // the marked colour.
    const ToolRun scaled = runImgconv({"--resize", "10x6", "--mode", "fast", in, out});
    EXPECT_EQ(scaled.status, 0);
    back.LoadFromFile(out.toStdString());
    EXPECT_EQ(back.GetWidth(), 10);
    EXPECT_EQ(back.GetPixelColor(1, 1), rgb(1, 2, 3));

    writeBytes(path("junk.bmp"), "junk");
    const QString junk = QString::fromStdString(path("junk.bmp"));
    const ToolRun bad = runImgconv({junk, out});
    // A failure exits with status 1 and prints the library's exception text and a newline on
    // standard error.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, QByteArray("Unknown file format\n"));
    EXPECT_EQ(runImgconv({"--info", junk}).status, 1);
    const ToolRun ext = runImgconv({in, QString::fromStdString(path("out.xyz"))});
    EXPECT_EQ(ext.status, 1);
    EXPECT_EQ(ext.err, QByteArray("Unknown file extension \"xyz\"\n"));
}

// A PNG of one chunk list: signature, IHDR of width x height (8-bit RGB), one IDAT, IEND.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
    // Builds one chunk: the big-endian data length, the type and the data, then the CRC-32 of type
    // and data, as PNG requires.
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out;
        const auto be32 = [&](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.append(char((v >> shift) & 0xFF));
        };
        be32(static_cast<std::uint32_t>(data.size()));
        const QByteArray body = QByteArray(type) + data;
        out.append(body);
        be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
        return out;
    };
    QByteArray ihdr;
    // IHDR begins with width and height as big-endian 32-bit values.
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char((v >> shift) & 0xFF));
    ihdr.append("\x08\x02\0\0\0", 5);
    const QByteArray idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9); // one zero byte
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", {});
}

// Tiny files that claim huge pictures are refused before the reader allocates, with the
// library's error naming the limit (or, under it, what the file holds); the tool writes
// nothing. Each run of the tool is a child process whose peak memory is bounded.
TEST_F(Registry, PixelBombsAreRefusedBeforeAnythingIsAllocated) {
    // 26000 x 26000 = 676,000,000 pixels, above the 268,435,456 limit; 16000 x 16000 = 256,000,000
    // is under it, so those files reach the readers' own size checks.
    const std::string limit = "Image too large: 26000 x 26000 pixels is above the limit of "
                              "268435456 pixels\n";
    QByteArray bmp = bmpBytes(1, 1);
    const auto le32 = [](QByteArray& b, int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // Pads the one-pixel BMP with zeros to 118 bytes.
    bmp.append(QByteArray(118 - bmp.size(), '\0'));
    // Sets the two fields the tool reports as the picture size, as the expected 26000 x 26000
    // message shows.
    le32(bmp, 18, 26000);
    le32(bmp, 22, 26000);
    QByteArray bmpUnderLimit = bmp;
    le32(bmpUnderLimit, 18, 16000);
    le32(bmpUnderLimit, 22, 16000);

    writeBytes(path("small.bmp"), bmpBytes(8, 8));
    ASSERT_EQ(runImgconv({QString::fromStdString(path("small.bmp")),
                          QString::fromStdString(path("small.jpg"))})
                  .status,
              0);
    // A real JPEG, made by the tool from an 8 x 8 BMP, is the base for the bomb.
    QByteArray jpeg = readBytes(path("small.jpg"));
    // The first FF C0 marker starts the baseline frame header; height sits 5 bytes after the
    // marker and width 7 bytes after it, both big-endian.
    const int sof = jpeg.indexOf("\xff\xc0");
    ASSERT_GT(sof, 0);
    for (const int at : {sof + 5, sof + 7}) {
        jpeg[at] = char(26000 >> 8);
        jpeg[at + 1] = char(26000 & 0xFF);
    }

    struct Case {
        const char* name;
        QByteArray bytes;
        std::string error;
    };
    // short.bmp claims 16000 x 16000 x 3 = 768,000,000 bytes but holds 118 - 54 = 64 bytes after
    // the header; short.png's 9 bytes are the IDAT from pngClaiming.
    const std::vector<Case> cases = {
        {"bomb.bmp", bmp, limit},
        {"bomb.jpg", jpeg, limit},
        {"bomb.png", pngClaiming(26000, 26000), limit},
        {"short.bmp", bmpUnderLimit,
         "BMP: The header claims 16000 x 16000 pixels, 768000000 bytes, but the file holds only "
         "64\n"},
        {"short.png", pngClaiming(16000, 16000),
         "PNG: The file holds 9 bytes of image data, too few for 16000 x 16000 pixels\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.bytes);
        const QString out = QString::fromStdString(path("out.bmp"));
        const ToolRun run = runImgconv({QString::fromStdString(path(c.name)), out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.toStdString(), c.error);
        // No output file appears, so the tool checks the input before creating out.bmp.
        EXPECT_FALSE(QFile::exists(out));
    }
    EXPECT_EQ(bmp.size(), 118);
    // The bombs stay small, 118 bytes and under 1000, while a decoded 26000 x 26000 24-bit picture
    // would need about 2,028,000,000 bytes.
    EXPECT_LT(jpeg.size(), 1000);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // On Linux ru_maxrss is in kilobytes and covers the largest waited-for child; 128 * 1024 KB is
    // 128 MiB, far below any claimed size.
    EXPECT_LT(children.ru_maxrss, 128 * 1024) << "kilobytes at the peak of any tool run";
}

// libpng warns of a colour profile it does not take ("iCCP: too short", like its "known
// incorrect sRGB profile"); the file loads, so its query answers too.
TEST_F(Registry, InformationQueryOfAPNGWithAProfileLibpngWarnsOfAnswers) {
    // A small PNG kept inline as Base64 and written to disk as is.
    const QByteArray file = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEWlDQ1BiYWQAAHicY2AYeAAAAIQAAfaM6mYAAAAQ"
        "SURBVHicYxBQMAAiBggFAAoOAYFWM+7zAAAAAElFTkSuQmCC");
    writeBytes(path("profile.png"), file);
    const ToolRun info = runImgconv({"--info", QString::fromStdString(path("profile.png"))});
    // Prints standard error on failure, so a warning that became an error shows in the log.
    EXPECT_EQ(info.status, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("width: ")) << info.out.toStdString();
    EXPECT_EQ(runImgconv({QString::fromStdString(path("profile.png")),
                          QString::fromStdString(path("profile.bmp"))})
                  .status,
              0);
}

} // namespace
} // namespace imaging
