/*
 * Tests the single-image add: which names count as supported or web formats, that other formats
 * become progressive JPEGs at the given quality while web formats are copied byte for byte, and
 * how unreadable files, same-file drops, existing targets and failed writes are put to the user.
 * Each test works in a fresh temporary folder with "in" and "site" below it, writes its sources
 * with writeImage or writeText, calls gallery::addimage with scripted or listed answers, then
 * checks the prompts shown and what is left in "site". Written JPEGs are checked by walking their
 * markers, by comparing their first quantisation step with libjpeg's quality scaling, and by
 * asking Pillow.
 */
#include "gallery/core/addimage.h"

#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;

std::string readAll(const fs::path& file) {
    return testing_support::readText(file);
}

using testing_support::writeText;

// A small striped picture saved through the library by the file's extension.
void writeImage(const fs::path& file, int width, int height) {
    imaging::PGraphicInit();
    imaging::TPixelGraphic image;
    image.SetSize(width, height, imaging::bc24);
    // Each pixel's colour is built from x and y, so neighbouring pixels differ and the encoder has
    // real content to compress.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetPixelColor(x, y, (x * 7) | ((y * 11) & 0xFF) << 8 | ((x + y) & 0xFF) << 16);
    image.SaveToFile(file.string());
}

// Only the two facts the conversion tests check: whether a progressive frame header appears and
// the first entry of the first quantisation table.
struct JpegFacts {
    bool progressive = false;
    int firstLuminanceStep = -1; // entry 0 of the first quantisation table
};

// Walks the JPEG's markers up to the first scan.
JpegFacts jpegFacts(const std::string& data) {
    JpegFacts facts;
    // Starts past the two-byte start-of-image marker; each later segment is FF, a marker byte and
    // a two-byte big-endian length that counts itself but not the marker, hence the step of 2 +
    // length.
    size_t i = 2;
    while (i + 4 <= data.size() && static_cast<unsigned char>(data[i]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(data[i + 1]);
        const size_t length = size_t(static_cast<unsigned char>(data[i + 2])) << 8 |
                              static_cast<unsigned char>(data[i + 3]);
        // Marker C2 starts a progressive frame in the JPEG standard.
        if (marker == 0xC2)
            facts.progressive = true;
        // Byte i+4 holds the table's precision and id, so i+5 is its first entry; only the first
        // table met is kept.
        if (marker == 0xDB && facts.firstLuminanceStep < 0 && i + 5 < data.size())
            facts.firstLuminanceStep = static_cast<unsigned char>(data[i + 5]);
        // Entropy-coded scan data follows this marker and has no segment lengths, so the walk ends
        // here.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return facts;
}

// What Pillow makes of the file: its format, then the error of a full load, if any.
std::string pillowSays(const std::string& file) {
    // stderr is folded into the output, so a failed load shows up after the format line; the file
    // name is passed between single quotes as the script's first argument.
    const std::string command =
        "/usr/bin/python3 -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
        "print(i.format); i.load()' '" +
        file + "' 2>&1";
    std::string output;
    // When the pipe cannot be opened the result is empty, and every expectation made on it then
    // fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The first step of libjpeg's luminance table scaled for quality.
int expectedFirstStep(int quality) {
    // libjpeg's scaling applied to the base entry 16, rounded: quality 30 gives scale 166 and
    // (2656 + 50) / 100 = 27; quality 60 gives scale 80 and 13; quality 90 gives scale 20 and 3.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return std::clamp((16 * scale + 50) / 100, 1, 255);
}

// Answers each question from a list, in turn, and records every prompt.
struct Answering : platform::Prompts {
    struct Shown {
        std::string text;
        platform::Buttons buttons;
    };
    explicit Answering(std::vector<Answer> answers) : answers(std::move(answers)) {}
    void message(MsgKind, const std::string& text) override {
        shown.push_back({text, platform::Buttons::Ok});
    }
    Answer ask(MsgKind, const std::string& text, platform::Buttons buttons, Answer) override {
        shown.push_back({text, buttons});
        // A question beyond the list fails the test and answers Cancel.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return Answer::Cancel;
        }
        const Answer answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<Answer> answers;
    std::vector<Shown> shown;
};

class AddImage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique name, so runs never share a folder; the ASSERT
        // ends SetUp when it fails.
        char pattern[] = "/tmp/addimage_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "site");
    }
    void TearDown() override {
        // The error_code overload keeps cleanup from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::vector<std::string> siteFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "site"))
            names.push_back(entry.path().filename().string());
        // Sorted by byte value, so upper-case names come first: "Shot.JPEG" before "anim.gif".
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string in(const std::string& name) const { return (root_ / "in" / name).string(); }
    std::string site(const std::string& name) const { return (root_ / "site" / name).string(); }

    fs::path root_;
};

// The extension is the whole text after the last dot of the file name, in any case: "a.jpgx" and
// "a.jpg.txt" fail, a folder's extension ("dir.jpg/a") does not count, and a name that is only a
// dot and an extension ("/x/.gif") has none; only the JPEG spellings and GIF are web formats.
TEST(SupportedFormats, MatchWholeExtensionsInAnyCase) {
    const struct {
        const char* file;
        bool supported;
        bool web;
    } cases[] = {
        {"a.jpg", true, true},       {"a.JPEG", true, true},    {"a.Jpe", true, true},
        {"a.gif", true, true},       {"a.bmp", true, false},    {"a.TIFF", true, false},
        {"a.tif", true, false},      {"a.png", true, false},    {"a.pgm", true, false},
        {"a.jif", true, false},      {"a.wmf", true, false},    {"a.txt", false, false},
        {"a.jp", false, false},      {"a.jpgx", false, false},  {"a.tiffany", false, false},
        {"a.jpg.txt", false, false}, {"jpg", false, false},     {"dir.jpg/a", false, false},
        {"a.", false, false},        {"/x/.gif", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gallery::checksupportedformat(c.file), c.supported) << c.file;
        EXPECT_EQ(gallery::checkHTMLsupportedformat(c.file), c.web) << c.file;
    }
}

TEST_F(AddImage, ConvertsOtherFormatsToJpegAtTheQualityAndCopiesWebFormats) {
    writeImage(in("photo.bmp"), 40, 30);
    writeImage(in("scan.png"), 33, 21);
    // A short file with a GIF signature; being a web format it is only copied, so the test expects
    // its bytes back unchanged.
    const std::string gif = std::string("GIF89a") + std::string("\x01\x00\x01\x00\x00\xff", 6);
    writeText(in("anim.gif"), gif);
    writeImage(in("Shot.JPEG"), 20, 10);

    const struct {
        const char* source;
        int quality;
        const char* written;
    } cases[] = {{"photo.bmp", 30, "photo.jpg"},
                 {"scan.png", 90, "scan.jpg"},
                 {"anim.gif", 50, "anim.gif"},
                 {"Shot.JPEG", 50, "Shot.JPEG"}};
    // Converted sources are written under the ".jpg" name; copied ones keep their own name, case
    // included ("Shot.JPEG").
    for (const auto& c : cases) {
        ScriptedPrompts prompts;
        EXPECT_TRUE(gallery::addimage(in(c.source), site(c.source), c.quality, prompts))
            << c.source;
        EXPECT_TRUE(prompts.done());
        ASSERT_TRUE(fs::exists(site(c.written))) << c.written;
        const std::string data = readAll(site(c.written));
        // The same name means a web format, whose bytes must come back unchanged.
        if (std::string(c.source) == c.written) {
            EXPECT_EQ(data, readAll(in(c.source))) << "copied byte for byte: " << c.source;
            continue;
        }
        const JpegFacts facts = jpegFacts(data);
        EXPECT_TRUE(facts.progressive) << c.written;
        // Quality 30 must give step 27 and quality 90 step 3, which shows the quality reached the
        // encoder.
        EXPECT_EQ(facts.firstLuminanceStep, expectedFirstStep(c.quality)) << c.written;
        imaging::TPixelGraphic back;
        back.LoadFromFile(site(c.written));
        imaging::TPixelGraphic original;
        original.LoadFromFile(in(c.source));
        EXPECT_EQ(back.GetWidth(), original.GetWidth());
        EXPECT_EQ(back.GetHeight(), original.GetHeight());
    }
    // Exactly these names: no ".bmp" or ".png" copy is left beside the converted JPEGs.
    EXPECT_EQ(siteFiles(),
              (std::vector<std::string>{"Shot.JPEG", "anim.gif", "photo.jpg", "scan.jpg"}));
}

// Random bytes, as a damaged download or a broken card gives.
std::string randomBytes(size_t count) {
    std::string bytes;
    // A fixed formula, so every run writes the same bytes: i = 0 gives 13, i = 1 gives 7932 % 251
    // = 151.
    for (size_t i = 0; i < count; ++i)
        bytes += static_cast<char>((i * 7919 + 13) % 251);
    return bytes;
}

TEST_F(AddImage, RefusesWhatItCannotAddAndLeavesTheFolderAlone) {
    writeText(in("notes.txt"), "plain text");
    writeText(in("garbage.tga"), std::string(64, '\x07'));
    writeText(in("broken.png"), "\x89PNG\r\n\x1a\n and then nothing sensible");
    // JPEGs are copied as they are, but only once their header reads.
    for (const char* name : {"broken.jpg", "broken.JPE", "broken.jpeg", "broken.tif"})
        writeText(in(name), randomBytes(500));
    writeText(in("empty.jpg"), "");
    // A TIFF header whose directory lies past the end of the file.
    writeText(in("cut.tiff"), std::string("II*\0\x40\0\0\0", 8) + randomBytes(20));

    // The reader's own reason follows "could not be read as an image: ".
    const struct {
        const char* source;
        Answer answer;
        bool result;
        const char* reason; // null: not an image format at all
    } cases[] = {{"notes.txt", Answer::Ok, true, nullptr},
                 {"notes.txt", Answer::Cancel, false, nullptr},
                 {"garbage.tga", Answer::Ok, true, "TGA: "},
                 {"broken.png", Answer::Cancel, false, "PNG: "},
                 {"broken.jpg", Answer::Ok, true, "JPG: Not a JPEG file: starts with 0x0d 0x97"},
                 {"broken.jpg", Answer::Cancel, false, "JPG: Not a JPEG file"},
                 {"broken.JPE", Answer::Ok, true, "JPG: Not a JPEG file"},
                 {"broken.jpeg", Answer::Ok, true, "JPG: Not a JPEG file"},
                 {"empty.jpg", Answer::Ok, true, "JPG: Empty input file"},
                 {"broken.tif", Answer::Ok, true, "TIFF: Not a TIF file"},
                 {"cut.tiff", Answer::Ok, true, "TIFF: Unexpected end of file"}};
    // Every case shows exactly one OkCancel prompt; Ok returns true and Cancel false, and neither
    // writes anything to site.
    for (const auto& c : cases) {
        Answering prompts({c.answer});
        const std::string source = in(c.source);
        EXPECT_EQ(gallery::addimage(source, site(c.source), 80, prompts), c.result) << source;
        ASSERT_EQ(prompts.shown.size(), 1u) << source;
        EXPECT_EQ(prompts.shown[0].buttons, platform::Buttons::OkCancel);
        const std::string& text = prompts.shown[0].text;
        // Names outside the supported list get the unsupported-format message instead of a
        // reader's error.
        if (!c.reason) {
            EXPECT_EQ(text, gallery::unsupportedFormatMessage(source));
            continue;
        }
        const std::string expected =
            "The file, " + source + ", could not be read as an image: " + c.reason;
        // Only a prefix is compared, as the library's message can go on past the expected text
        // (the second broken.jpg case expects less of it than the first).
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_EQ(text.find("cannot read yet"), std::string::npos) << text;
    }
    EXPECT_TRUE(siteFiles().empty());
}

// A JPEG is copied only when all of it decodes: a copy cut short is refused naming the
// library's reason, as a damaged header is.
TEST_F(AddImage, AJpegIsCopiedOnlyWhenItsDataIsWhole) {
    // Written as a JPEG because of its extension; at 400 by 300 it is large enough that the
    // 2048-byte head below drops real data.
    writeImage(in("whole.jpg"), 400, 300);
    const std::string whole = readAll(in("whole.jpg"));
    ASSERT_GT(whole.size(), 4096u);
    writeText(in("cut.jpg"), whole.substr(0, 2048));
    writeText(in("cut.jpe"), whole.substr(0, whole.size() - 40));
    writeText(in("header.jpeg"), whole.substr(0, 20));
    // Converted, as its name says it is no JPEG.
    writeText(in("cut.bmp"), whole.substr(0, 2048));
    // Pillow's own view confirms the inputs: the whole file loads, the cut one reports truncation.
    EXPECT_EQ(pillowSays(in("whole.jpg")), "JPEG\n");
    EXPECT_NE(pillowSays(in("cut.jpg")).find("image file is truncated"), std::string::npos);

    const struct {
        const char* source;
        Answer answer;
        bool result;
        const char* reason; // null: copied without a word
    } cases[] = {{"whole.jpg", Answer::Ok, true, nullptr},
                 {"cut.jpg", Answer::Ok, true, "JPG: Premature end of JPEG file"},
                 {"cut.jpg", Answer::Cancel, false, "JPG: Premature end of JPEG file"},
                 {"cut.jpe", Answer::Ok, true, "JPG: Premature end of JPEG file"},
                 {"header.jpeg", Answer::Ok, true, "JPG: JPEG datastream contains no image"},
                 {"cut.bmp", Answer::Ok, true, "JPG: Premature end of JPEG file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A case that should copy gets no answers, so any prompt at all fails it through
        // Answering.
        Answering prompts(c.reason ? std::vector<Answer>{c.answer} : std::vector<Answer>{});
        EXPECT_EQ(gallery::addimage(in(c.source), site(c.source), 80, prompts), c.result);
        if (!c.reason) {
            EXPECT_TRUE(prompts.shown.empty());
            EXPECT_EQ(readAll(site(c.source)), readAll(in(c.source)));
            continue;
        }
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].buttons, platform::Buttons::OkCancel);
        // The full text must equal unreadableImageMessage with the library's reason.
        EXPECT_EQ(prompts.shown[0].text, gallery::unreadableImageMessage(in(c.source), c.reason));
    }
    // Only the whole file reached the site; cut.bmp, though named for conversion, holds cut JPEG
    // data and is refused with a JPEG reason.
    EXPECT_EQ(siteFiles(), std::vector<std::string>{"whole.jpg"});
}

// Other data under a JPEG's name is read by its content and converted as its own format's
// files are, under the name it came with; the copy holds JPEG data.
TEST_F(AddImage, OtherDataUnderAJpegsNameIsConvertedByItsContent) {
    writeImage(in("scan.png"), 33, 21);
    writeImage(in("paint.bmp"), 17, 12);
    // The same bytes under JPEG names, so only the content can tell the reader which format the
    // file is.
    fs::copy_file(in("scan.png"), in("scan.jpg"));
    fs::copy_file(in("paint.bmp"), in("paint.JPEG"));
    for (const auto& [name, format] : {std::pair{"scan.jpg", "PNG\n"}, {"paint.JPEG", "BMP\n"}}) {
        SCOPED_TRACE(name);
        // Pillow confirms the content's real format before the add.
        EXPECT_EQ(pillowSays(in(name)), format);
        ScriptedPrompts prompts;
        EXPECT_TRUE(gallery::addimage(in(name), site(name), 60, prompts));
        EXPECT_TRUE(prompts.done());
        const std::string data = readAll(site(name));
        ASSERT_GE(data.size(), 2u);
        // The copy keeps the name it came with but holds progressive JPEG data at quality 60,
        // whose first step is 13.
        EXPECT_EQ(pillowSays(site(name)), "JPEG\n");
        const JpegFacts facts = jpegFacts(data);
        EXPECT_TRUE(facts.progressive);
        EXPECT_EQ(facts.firstLuminanceStep, expectedFirstStep(60));
        imaging::TPixelGraphic back;
        back.LoadFromFile(site(name));
        imaging::TPixelGraphic original;
        original.LoadFromFile(in(name));
        EXPECT_EQ(back.GetWidth(), original.GetWidth());
        EXPECT_EQ(back.GetHeight(), original.GetHeight());
    }
    EXPECT_EQ(siteFiles(), (std::vector<std::string>{"paint.JPEG", "scan.jpg"}));
}

TEST_F(AddImage, NeverAddsAFileOntoItself) {
    writeImage(site("photo.bmp"), 8, 8);
    writeText(site("photo.gif"), "GIF89a");
    const std::string bmp = readAll(site("photo.bmp"));
    // The same file under another name, as a drop through a link would give.
    fs::create_symlink(root_ / "site", root_ / "link");
    // A web file, that file through the link, and a file that would be converted to another name;
    // each is refused with the same-folder error.
    for (const std::string& source :
         {site("photo.gif"), (root_ / "link" / "photo.gif").string(), site("photo.bmp")}) {
        ScriptedPrompts prompts;
        prompts.expectMessage(MsgKind::Error, gallery::kSameFolderMessage);
        // The target is the source's own name in site, which for the first two sources is the
        // source file itself.
        const std::string target = site(fs::path(source).filename().string());
        EXPECT_FALSE(gallery::addimage(source, target, 80, prompts)) << source;
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(prompts.shown().back().caption, gallery::kSameFolderCaption);
    }
    // Nothing was overwritten and no converted copy was written.
    EXPECT_EQ(readAll(site("photo.gif")), "GIF89a");
    EXPECT_EQ(readAll(site("photo.bmp")), bmp);
    EXPECT_FALSE(fs::exists(site("photo.jpg")));
}

TEST_F(AddImage, AsksBeforeReplacingTheNameItWouldWrite) {
    writeText(in("a.gif"), "new gif");
    writeImage(in("b.bmp"), 10, 10);
    const struct {
        const char* source;
        const char* existing;
        Answer answer;
        bool result;
        bool replaced;
    } cases[] = {{"a.gif", "a.gif", Answer::No, true, false},
                 {"a.gif", "a.gif", Answer::Cancel, false, false},
                 {"a.gif", "a.gif", Answer::Yes, true, true},
                 {"b.bmp", "b.jpg", Answer::No, true, false},
                 {"b.bmp", "b.jpg", Answer::Yes, true, true}};
    // The question names the file that would be written, b.jpg for b.bmp: No keeps the old file
    // and still returns true, Cancel returns false, Yes writes over it.
    for (const auto& c : cases) {
        // Rewritten before each case, since a Yes case replaces it.
        writeText(site(c.existing), "old");
        ScriptedPrompts prompts;
        prompts.expectQuestion(gallery::overwriteQuestion(site(c.existing)), c.answer);
        EXPECT_EQ(gallery::addimage(in(c.source), site(c.source), 80, prompts), c.result);
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(readAll(site(c.existing)) != "old", c.replaced) << c.source;
        // The source's own name never appears in site for the converted picture, whatever the
        // answer.
        EXPECT_FALSE(fs::exists(site("b.bmp")));
    }
}

TEST_F(AddImage, AFailedWriteKeepsWhatWasThereAndLetsTheUserChoose) {
    writeImage(in("c.png"), 10, 10);
    writeText(in("d.gif"), "GIF89a");
    // A folder in the way cannot be replaced by a file, whatever the rights of the test.
    for (const char* blocked : {"c.jpg", "d.gif"}) {
        fs::create_directories(site(blocked));
        writeText(site(blocked) + "/keep", "old");
    }
    const struct {
        const char* source;
        const char* written;
        Answer answer;
    } cases[] = {{"c.png", "c.jpg", Answer::Ok},
                 {"c.png", "c.jpg", Answer::Cancel},
                 {"d.gif", "d.gif", Answer::Cancel}};
    for (const auto& c : cases) {
        // Yes to the overwrite question, then the case's answer to the copy error: Ok returns
        // true, Cancel false.
        Answering prompts({Answer::Yes, c.answer});
        EXPECT_EQ(gallery::addimage(in(c.source), site(c.source), 80, prompts),
                  c.answer == Answer::Ok);
        ASSERT_EQ(prompts.shown.size(), 2u);
        EXPECT_EQ(prompts.shown[0].text, gallery::overwriteQuestion(site(c.written)));
        EXPECT_EQ(prompts.shown[1].text, gallery::addCopyError(in(c.source)));
        // The blocking folder and its content survive the failed write.
        EXPECT_EQ(readAll(site(c.written) + "/keep"), "old");
    }
    // The only entries are the two blocking folders.
    EXPECT_EQ(siteFiles(), (std::vector<std::string>{"c.jpg", "d.gif"}));
}

} // namespace
