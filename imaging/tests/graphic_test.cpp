/*
 * Checks that LoadGraphic picks a registered graphic class from the file's last extension,
 * ignoring case, and hands the file name and the abort question to that class's loader. The test
 * registers its own class, Loaded, whose loader records what it received and throws for names that
 * contain "broken", so the tests can see which loader ran and that its errors are passed through.
 */
#include "imaging/graphic.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {
namespace {

// A graphic class of the test's own: remembers what its loader was given.
struct Loaded : TGraphic {
    // The file name exactly as LoadGraphic passed it to the loader.
    std::string fileName;
    // What the abort callback answered at load time, or false when there was none.
    bool aborted = false;
    // A fixed 1 x 1 single-frame graphic; the tests only look at what the loader recorded, so
    // these overrides do nothing else.
    int GetWidth() const override { return 1; }
    int GetHeight() const override { return 1; }
    int GetFrameCount() const override { return 1; }
    void AssignTo(TPixelGraphic&) override {}
    void AssignFrameTo(int, TPixelGraphic&) override {}

protected:
    void DrawGraphic(TPGCanvas&, const QRect&) override {}
};

// Throws for names containing "broken", so a test can check that loader errors reach the caller
// unchanged.
std::unique_ptr<TGraphic> loadTestPicture(const std::string& fileName,
                                          const std::function<bool()>& aborted) {
    if (fileName.find("broken") != std::string::npos)
        throw std::runtime_error("broken picture");
    auto graphic = std::make_unique<Loaded>();
    graphic->fileName = fileName;
    // An empty std::function would throw when called, so it is only called when one was set.
    graphic->aborted = aborted && aborted();
    return graphic;
}

// Created during static initialisation, so the class is registered before any test runs.
const TGraphicRegistration registration("TstPic", loadTestPicture);

TEST(PictureRegistry, FindsTheClassByTheFilesExtension) {
    struct Case {
        const char* fileName;
        bool found;
    };
    // Only the last extension counts, and case is ignored: "b.png.tstpic" matches, while a
    // directory named "a.tstpic", a longer extension and a name without a dot do not.
    const std::vector<Case> cases = {
        {"/pictures/a.tstpic", true},
        {"/pictures/A.TSTPIC", true},
        {"/pictures/b.png.tstpic", true},
        {"/pictures/a.tstpic/inside", false},
        {"/pictures/a.tstpics", false},
        {"/pictures/tstpic", false},
        {"/pictures/a.png", false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<TGraphic> graphic = LoadGraphic(c.fileName);
        EXPECT_EQ(graphic != nullptr, c.found) << c.fileName;
        if (graphic) {
            // The loader receives the full path unchanged.
            EXPECT_EQ(dynamic_cast<Loaded&>(*graphic).fileName, c.fileName);
        }
    }
}

TEST(PictureRegistry, PassesTheAbortQuestionAndTheLoadersErrors) {
    // Loads a matching file and returns what the loader recorded from the abort callback.
    const auto asked = [](const std::function<bool()>& aborted) {
        return dynamic_cast<Loaded&>(*LoadGraphic("a.tstpic", aborted)).aborted;
    };
    // An empty callback counts as "not aborted".
    EXPECT_FALSE(asked({}));
    EXPECT_FALSE(asked([] { return false; }));
    EXPECT_TRUE(asked([] { return true; }));
    // The loader's runtime_error passes through LoadGraphic unchanged.
    EXPECT_THROW(LoadGraphic("broken.tstpic"), std::runtime_error);
}

} // namespace
} // namespace imaging
