/*
 * Runs the thumbnail caching layers, and the provider built on them, against real files in
 * temporary folders. TThumbDiskCache keeps one image file per source and a line-based index
 * ordered from least to most recently used. The tests check eviction, when that index is written,
 * and which loads miss. TThumbMemoryCache keys pictures by path and box size and reuses slots in
 * the order they were stored. TThumbProvider decodes through both caches, fits pictures into the
 * request's box (90 wide by 75 high with a default request), and counts its decodes in made().
 */
#include "gallery/core/thumbcache.h"
#include "gallery/core/thumbgridlayout.h"
#include "gallery/core/thumbnails.h"
#include "gallery/core/thumbprovider.h"

#include "imaging/registry.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"

#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gallery;
using imaging::TPixelGraphic;

using TempDir = testing_support::TempDir;

// A w × h gradient whose colours tell where a pixel was.
std::unique_ptr<TPixelGraphic> gradient(int w, int h) {
    auto image = std::make_unique<TPixelGraphic>();
    image->SetSize(w, h, imaging::bc24);
    // Each channel records a different thing. For w = 40 the pixel at x = 20 gets 20 * 255 / 40 =
    // 127 in the low byte. The next byte grows with y, and the third byte holds the low six bits
    // of x ^ y.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->SetPixelColor(
                x, y,
                imaging::ColorRef((x * 255 / w) | ((y * 255 / h) << 8) | (((x ^ y) & 0x3F) << 16)));
    return image;
}

void writeBmp(const std::string& file, int w, int h) {
    // Initialises the imaging library before the save. The written format follows the file name,
    // as the PNG tests that reuse SaveToFile show.
    imaging::PGraphicInit();
    gradient(w, h)->SaveToFile(file);
}

void writeJpeg(const std::string& file, int w, int h) {
    // ASSERT_TRUE in a void helper ends only this helper on failure; the calling test goes on.
    ASSERT_TRUE(savetojpeg(*gradient(w, h), file, false, 90));
}

std::vector<std::string> indexLines(const std::string& folder) {
    std::vector<std::string> lines;
    const std::string text = testing_support::readText(folder + kThumbCacheIndexName);
    std::size_t start = 0;
    // Splits the text at each newline. A final newline ends the loop without adding an empty
    // entry, so "a\nb\n" gives two lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void makeOlder(const std::string& file) {
    // Moves the modification time back a minute, so cache files written later in the test are
    // newer than their source. A source newer than its cache file is a miss, as NewerSourceIsAMiss
    // shows.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(60));
}

class DiskCache : public ::testing::Test {
protected:
    // Each test gets a temporary folder holding four aged 40 × 30 BMP sources and an empty cache
    // subfolder.
    void SetUp() override {
        fs::create_directory(cacheFolder_);
        for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) {
            writeBmp(sources_ / name, 40, 30);
            makeOlder(sources_ / name);
        }
    }
    std::string source(const char* name) const { return sources_ / name; }
    void storeOne(TThumbDiskCache& cache, const std::string& path) {
        cache.store(path, *gradient(20, 15));
    }
    void open(TThumbDiskCache& cache, int max = 300) {
        // The default limit of 300 is far above what any test here stores (at most 31), so nothing
        // is evicted unless a test passes a smaller max.
        cache.setMaxCount(max);
        cache.setDirectory(cacheFolder_);
    }

    TempDir sources_;
    // Initialised from sources_, so sources_ must stay declared above this member, because members
    // are built in declaration order.
    std::string cacheFolder_ = sources_ / "cache";
};

TEST_F(DiskCache, StoresAreReadBackByANewCache) {
    {
        // The first cache lives in its own scope. With only three stores the index is not written
        // during use (see the 31-store test), so the checks below read what destruction wrote.
        TThumbDiskCache cache;
        open(cache);
        for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
            storeOne(cache, source(name));
    }
    // The index lists one source per line, in the order they were stored.
    EXPECT_EQ(indexLines(cacheFolder_ + "/"),
              (std::vector<std::string>{source("a.bmp"), source("b.bmp"), source("c.bmp")}));
    EXPECT_TRUE(fs::exists(cacheFolder_ + "/" + thumbCacheFileName(source("a.bmp"), ".jpg")));

    // A fresh cache on the same folder rebuilds its entries from that index.
    TThumbDiskCache again;
    open(again);
    const auto thumb = again.load(source("b.bmp"));
    ASSERT_NE(thumb, nullptr);
    // The stored 20 × 15 thumbnail comes back at its own size, not at the source's 40 × 30.
    EXPECT_EQ(thumb->GetWidth(), 20);
    EXPECT_EQ(thumb->GetHeight(), 15);
    // The hit is now the most recently used.
    EXPECT_EQ(again.entries(),
              (std::vector<std::string>{source("a.bmp"), source("c.bmp"), source("b.bmp")}));
    // d.bmp exists as a source but was never stored, so it is a miss.
    EXPECT_EQ(again.load(source("d.bmp")), nullptr);
}

TEST_F(DiskCache, OldestEntryGoesPastTheMaximum) {
    TThumbDiskCache cache;
    // Room for two entries only.
    open(cache, 2);
    storeOne(cache, source("a.bmp"));
    storeOne(cache, source("b.bmp"));
    const std::string oldest = cache.cacheFile(source("a.bmp"));
    ASSERT_TRUE(fs::exists(oldest));
    // The third store evicts a.bmp, the least recent entry, and deletes its cache file.
    storeOne(cache, source("c.bmp"));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_EQ(cache.entries(), (std::vector<std::string>{source("b.bmp"), source("c.bmp")}));
    // Storing a path again replaces its entry.
    storeOne(cache, source("b.bmp"));
    EXPECT_EQ(cache.entries(), (std::vector<std::string>{source("c.bmp"), source("b.bmp")}));
    // Storing b again only reorders the index; c keeps its file because the count stays at two.
    EXPECT_TRUE(fs::exists(cache.cacheFile(source("c.bmp"))));
}

TEST_F(DiskCache, IndexIsWrittenAtThe31stStore) {
    TThumbDiskCache cache;
    open(cache);
    // The paths a.bmp0 to a.bmp29 are not files; a store needs only a path and a picture.
    for (int i = 0; i < 30; ++i)
        storeOne(cache, source("a.bmp") + std::to_string(i));
    EXPECT_FALSE(fs::exists(cacheFolder_ + "/" + kThumbCacheIndexName));
    storeOne(cache, source("a.bmp") + "30");
    // The 31st store writes all 31 entries at once, not just the newest one.
    EXPECT_EQ(indexLines(cacheFolder_ + "/").size(), 31u);
}

TEST_F(DiskCache, EmptyIndexDeletesTheIndexFile) {
    const std::string index = cacheFolder_ + "/" + kThumbCacheIndexName;
    // An index made of two empty lines names no paths.
    platform::writeFile(index, "\n\n", platform::AtLink::ReplaceTarget);
    {
        TThumbDiskCache cache;
        open(cache);
        EXPECT_TRUE(cache.entries().empty());
    }
    // By the time the cache is destroyed, the index that held nothing has been removed.
    EXPECT_FALSE(fs::exists(index));
}

// An index far over its limit (10 TB, sparse) is not read: the cache opens empty.
TEST_F(DiskCache, AHugeIndexIsNotRead) {
    const std::string index = cacheFolder_ + "/" + kThumbCacheIndexName;
    platform::writeFile(index, source("a.bmp") + "\n", platform::AtLink::ReplaceTarget);
    // 10 << 40 is 10 × 2^40 = 10,995,116,277,760 bytes. resize_file extends the file without
    // writing data.
    fs::resize_file(index, std::uintmax_t(10) << 40);
    TThumbDiskCache cache;
    open(cache);
    // The first line names a real source, yet no entry is loaded, so the file's size alone
    // decides.
    EXPECT_TRUE(cache.entries().empty());
}

TEST_F(DiskCache, NewerSourceIsAMiss) {
    TThumbDiskCache cache;
    open(cache);
    storeOne(cache, source("a.bmp"));
    ASSERT_NE(cache.load(source("a.bmp")), nullptr);
    // Sets the source five seconds past its cache file, so the source looks changed since its
    // thumbnail was made.
    fs::last_write_time(source("a.bmp"), fs::last_write_time(cache.cacheFile(source("a.bmp"))) +
                                             std::chrono::seconds(5));
    EXPECT_EQ(cache.load(source("a.bmp")), nullptr);
    // So is a source that is gone, and a cache file that is not an image.
    storeOne(cache, source("b.bmp"));
    fs::remove(source("b.bmp"));
    // With the source deleted, its entry no longer loads.
    EXPECT_EQ(cache.load(source("b.bmp")), nullptr);
    storeOne(cache, source("c.bmp"));
    // Overwriting the cache file with text leaves the index entry in place, so this load fails
    // only at decoding.
    platform::writeFile(cache.cacheFile(source("c.bmp")), "not a picture",
                        platform::AtLink::ReplaceTarget);
    EXPECT_EQ(cache.load(source("c.bmp")), nullptr);
}

TEST_F(DiskCache, PathsSharingACacheFileNeverShowEachOthersPicture) {
    // Equal hashes: the same characters, two pairs swapped four bytes apart.
    const std::string first = sources_ / "Aa..BB.bmp";
    const std::string second = sources_ / "BB..Aa.bmp";
    // This precondition holds the test together: both names hash alike, so they map to one cache
    // file name.
    ASSERT_EQ(thumbCacheHash(first), thumbCacheHash(second));
    writeBmp(first, 10, 10);
    writeBmp(second, 10, 10);
    makeOlder(first);
    makeOlder(second);
    TThumbDiskCache cache;
    open(cache);
    storeOne(cache, first);
    // The second store takes over the shared file and drops the first path's entry. Loading the
    // first path therefore cannot return the second path's picture.
    storeOne(cache, second);
    EXPECT_EQ(cache.entries(), std::vector<std::string>{second});
    EXPECT_EQ(cache.load(first), nullptr);
    EXPECT_NE(cache.load(second), nullptr);
}

TEST_F(DiskCache, FolderSettings) {
    TThumbDiskCache cache;
    try {
        // A folder that does not exist is refused with EThumbCache, and the message is compared
        // exactly.
        cache.setDirectory(sources_ / "missing");
        ADD_FAILURE() << "no error";
    } catch (const EThumbCache& e) {
        EXPECT_STREQ(e.what(), "Folder does no exist!");
    }
    // Repeated trailing slashes collapse to one.
    cache.setDirectory(cacheFolder_ + "//");
    EXPECT_EQ(cache.directory(), cacheFolder_ + "/");
    EXPECT_TRUE(cache.enabled());
    // No maximum, no cache; a path that cannot be an index line is not stored.
    cache.setMaxCount(0);
    storeOne(cache, source("a.bmp"));
    cache.setMaxCount(10);
    // A path with a newline would split into two index lines, so it is not stored.
    storeOne(cache, source("a.bmp") + "\nsecond line");
    EXPECT_TRUE(cache.entries().empty());
    // A different save format goes through the library's writer of that extension.
    cache.setSaveFormat(".bmp");
    storeOne(cache, source("a.bmp"));
    EXPECT_EQ(cache.cacheFile(source("a.bmp")).substr(cache.cacheFile(source("a.bmp")).size() - 4),
              ".bmp");
    EXPECT_NE(cache.load(source("a.bmp")), nullptr);
}

TEST(ThumbMemoryCache, SlotsAreReusedOldestFirst) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"})
        platform::writeFile(dir / name, "x", platform::AtLink::ReplaceTarget);
    // Two slots. A lookup must match the exact path, the box width and the box height.
    TThumbMemoryCache cache(2);
    const QImage picture(3, 2, QImage::Format_RGB32);
    cache.store(dir / "a", 90, 75, picture);
    cache.store(dir / "b", 90, 75, picture);
    EXPECT_TRUE(cache.find(dir / "a", 90, 75));
    EXPECT_FALSE(cache.find(dir / "A", 90, 75)); // names have case
    EXPECT_FALSE(cache.find(dir / "a", 60, 75)); // made for another box
    // c reuses a's slot even though a was just found: slots are reused in the order of storing,
    // not of use.
    cache.store(dir / "c", 90, 75, picture);
    EXPECT_FALSE(cache.find(dir / "a", 90, 75));
    EXPECT_TRUE(cache.find(dir / "b", 90, 75));
    // A failure is remembered as a null picture.
    cache.store(dir / "b", 90, 75, QImage());
    ASSERT_TRUE(cache.find(dir / "b", 90, 75));
    EXPECT_TRUE(cache.find(dir / "b", 90, 75)->isNull());
    // A source changed since is a miss.
    fs::last_write_time(dir / "c", fs::last_write_time(dir / "c") + std::chrono::seconds(5));
    // The time stored for c no longer matches the file, so its slot is not returned.
    EXPECT_FALSE(cache.find(dir / "c", 90, 75));

    // A capacity of 0 stores nothing.
    TThumbMemoryCache none(0);
    none.store(dir / "a", 90, 75, picture);
    EXPECT_FALSE(none.find(dir / "a", 90, 75));
}

TEST(ThumbProvider, PicturesStandInsAndFailures) {
    TempDir dir;
    writeJpeg(dir / "photo.JPEG", 400, 300);
    writeJpeg(dir / "photo.jfif", 400, 300);
    writeBmp(dir / "wide.bmp", 300, 100);
    writeBmp(dir / "other.png", 30, 60);
    writeBmp(dir / "error.bmp", 60, 30);
    platform::writeFile(dir / "broken.jpg", "not a picture at all",
                        platform::AtLink::ReplaceTarget);
    platform::writeFile(dir / "broken.bmp", "BM not a picture at all",
                        platform::AtLink::ReplaceTarget);

    // 100 is the memory cache's slot count, as CachesSpareDecoding shows with 2.
    TThumbProvider provider(100);
    TThumbRequest request;
    const auto sizeOf = [&](const std::string& name) {
        const QImage image = provider.thumbnail(dir / name, request);
        return image.size();
    };
    // 400 × 300 scaled by 90 / 400 gives 90 × 67.5, which comes back as 67. 300 × 100 gives 90 ×
    // 30.
    EXPECT_EQ(sizeOf("photo.JPEG"), QSize(90, 67));
    EXPECT_EQ(sizeOf("wide.bmp"), QSize(90, 30));
    // Unsupported, and failing, without stand-ins: no picture.
    EXPECT_EQ(sizeOf("photo.jfif"), QSize(0, 0));
    EXPECT_EQ(sizeOf("broken.jpg"), QSize(0, 0));
    EXPECT_EQ(sizeOf("broken.bmp"), QSize(0, 0));

    // Once an error thumbnail is set, both the broken file and the unsupported one get the 60 × 30
    // error picture, fitted to 90 × 45.
    request.loadErrorThumb = dir / "error.bmp";
    EXPECT_EQ(sizeOf("broken.jpg"), QSize(90, 45));
    EXPECT_EQ(sizeOf("photo.jfif"), QSize(90, 45)); // the error image stands in
    request.nonSupportedFormatThumb = dir / "other.png";
    // The unsupported-format picture, 30 × 60, is limited by its height: 75 / 60 = 1.25 gives 37 ×
    // 75.
    EXPECT_EQ(sizeOf("photo.jfif"), QSize(37, 75));

    // Every file with an empty list, and JPEG data under any name.
    request.supportedFormats.clear();
    EXPECT_EQ(sizeOf("photo.jfif"), QSize(90, 67));
}

TEST(ThumbProvider, CodecWarningsFailTheCellWithoutAsking) {
    TempDir dir;
    imaging::PGraphicInit();
    gradient(30, 20)->SaveToFile(dir / "good.png");
    // A text chunk with a wrong checksum after the header: libpng warns and reads on.
    std::string bytes = testing_support::readText(dir / "good.png");
    // The chunk goes at offset 8 + 25, after the PNG signature and the header chunk, so the image
    // data after it still reads.
    const std::string chunk = std::string("\0\0\0\4tEXtabcd", 12) + "\x01\x02\x03\x04";
    bytes.insert(8 + 25, chunk);
    platform::writeFile(dir / "warns.png", bytes, platform::AtLink::ReplaceTarget);

    platform::ScriptedPrompts prompts; // no prompt expected
    // The prompt handler is set through a free function, so it is reset to nullptr at the end,
    // before prompts goes out of scope.
    imaging::SetPGPrompts(&prompts);
    TPixelGraphic asking;
    // Loaded directly, the warning throws and shows one prompt.
    EXPECT_ANY_THROW(asking.LoadFromFile(dir / "warns.png"));
    EXPECT_EQ(prompts.shown().size(), 1u); // the library's default mode asks

    TThumbProvider provider(10);
    TThumbRequest request;
    request.supportedFormats = "*.png";
    // 30 × 20 enlarged three times fills the width: 90 × 60.
    EXPECT_EQ(provider.thumbnail(dir / "good.png", request).size(), QSize(90, 60));
    EXPECT_TRUE(provider.thumbnail(dir / "warns.png", request).isNull());
    // The provider's failed load of warns.png added no prompt; the count is still the one from the
    // direct load.
    EXPECT_EQ(prompts.shown().size(), 1u);
    imaging::SetPGPrompts(nullptr);
}

// A JPEG cut short makes no thumbnail, so the grid marks it; through the JPEG path, and through
// the readers under another name. A PNG under a JPEG's name is read by its content.
TEST(ThumbProvider, CutOffJpegMakesNoThumbnailAndDataIsReadByContent) {
    TempDir dir;
    TThumbProvider provider(100);
    TThumbRequest request;
    request.supportedFormats.clear();
    for (const std::string extension : {".jpg", ".jfif"}) {
        writeJpeg(dir / ("full" + extension), 320, 240);
        const std::string bytes = testing_support::readText(dir / ("full" + extension));
        platform::writeFile(dir / ("cut" + extension), bytes.substr(0, bytes.size() / 2),
                            platform::AtLink::ReplaceTarget);
        // 320 × 240 scales to 90 × 67.5, which comes back as 67.
        EXPECT_EQ(provider.thumbnail(dir / ("full" + extension), request).size(), QSize(90, 67));
        EXPECT_TRUE(provider.thumbnail(dir / ("cut" + extension), request).isNull()) << extension;
    }
    gradient(30, 20)->SaveToFile(dir / "scan.png");
    // The PNG data now carries a .jpg name and still decodes to 90 × 60, which is 30 × 20 times 3.
    fs::rename(dir / "scan.png", dir / "scan.jpg");
    EXPECT_EQ(provider.thumbnail(dir / "scan.jpg", request).size(), QSize(90, 60));
}

TEST(ThumbProvider, CachesSpareDecoding) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writeJpeg(dir / name, 64, 48);
    TThumbRequest request;
    TThumbProvider provider(2);
    provider.thumbnail(dir / "a.jpg", request);
    // The repeat request is served from memory, so made() stays at 1.
    provider.thumbnail(dir / "a.jpg", request);
    EXPECT_EQ(provider.made(), 1);
    provider.thumbnail(dir / "b.jpg", request);
    provider.thumbnail(dir / "c.jpg", request); // a's slot goes
    provider.thumbnail(dir / "a.jpg", request);
    // a, b, c, then a again: four decodes.
    EXPECT_EQ(provider.made(), 4);

    // The disk cache serves a fresh provider without decoding.
    fs::create_directory(dir / "cache");
    {
        // A provider with 0 slots has no memory cache, so any reuse must come from disk.
        TThumbProvider first(0);
        first.disk().setDirectory(dir / "cache");
        // first is destroyed at the end of this scope, which leaves b's entry in the folder's
        // index for the next provider.
        first.thumbnail(dir / "b.jpg", request);
        EXPECT_EQ(first.made(), 1);
    }
    TThumbProvider second(0);
    second.disk().setDirectory(dir / "cache");
    EXPECT_EQ(second.thumbnail(dir / "b.jpg", request).size(), QSize(90, 67));
    // made() stays 0 because the 90 × 67 picture came from the stored file.
    EXPECT_EQ(second.made(), 0);
}

} // namespace
