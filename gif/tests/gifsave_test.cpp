#include "gif/gifmodel.h"
#include "gif_test_util.h"
#include "platform/filecore.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::RecordedCalls;
using testing_support::writeText;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of one 2x1 frame, its bytes as the saver writes them.
void loadPicture(gif::GIFImage& image) {
    const giftest::Bytes file = {'G', 'I', 'F', '8', '7', 'a', 2,   0,    1,    0, 0x80, 0,
                                 0,   0,   0,   0,   255, 255, 255, ',',  0,    0, 0,    0,
                                 2,   0,   1,   0,   0,   2,   2,   0x44, 0x0A, 0, ';'};
    gif::GIFStream stream(file);
    image.LoadFromStream(stream);
}

std::string savedBytes(gif::GIFImage& image) {
    gif::GIFStream stream;
    image.SaveToStream(stream);
    return {stream.bytes().begin(), stream.bytes().end()};
}

// What a crash leaves at one name, told from the calls made: a file's bytes survive once it is
// synced; its folder's names may reach the disk at any moment after each change (a journal
// commits on its own), but surely once the folder is synced.
class CrashModel {
public:
    explicit CrashModel(std::string folder) : folder_(std::move(folder)) {}

    void existing(const std::string& name, const std::string& bytes) {
        names_[name] = nextFile_;
        durable_[nextFile_++] = bytes;
        possible_ = {names_};
    }
    void seen(const RecordedCalls::Call& c, const std::string& written) {
        const std::string path = withoutSlash(c.path);
        if (c.name == "open" && path != folder_ && !names_.count(path)) {
            names_[path] = nextFile_;
            durable_[nextFile_++] = ""; // a new file, empty until synced
            possible_.push_back(names_);
        } else if (c.name == "write") {
            bytes_[names_.at(path)] = written;
        } else if (c.name == "fsync" && path == folder_) {
            possible_ = {names_};
        } else if (c.name == "fsync") {
            durable_[names_.at(path)] = bytes_[names_.at(path)];
        } else if (c.name == "rename") {
            names_[withoutSlash(c.to)] = names_.at(path);
            names_.erase(path);
            possible_.push_back(names_);
        } else if (c.name == "unlink") {
            names_.erase(path);
            possible_.push_back(names_);
        }
    }
    // Every content a crash now may leave at name ("" for an empty file, "none" for none).
    std::set<std::string> afterCrash(const std::string& name) const {
        std::set<std::string> out;
        for (const auto& names : possible_) {
            const auto file = names.find(name);
            out.insert(file == names.end() ? "none" : durable_.at(file->second));
        }
        return out;
    }

private:
    static std::string withoutSlash(std::string path) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    std::string folder_;
    int nextFile_ = 0;
    std::map<std::string, int> names_;
    std::map<int, std::string> bytes_;   // what each file holds now
    std::map<int, std::string> durable_; // what a crash leaves of it
    std::vector<std::map<std::string, int>> possible_;
};

// Whatever moment the machine stops at, the picture is the old one or the new one, never an
// empty file; once the save returns, the new one.
TEST(GIFSave, ACrashLeavesTheOldPictureOrTheNewOne) {
    const testing_support::TempDir dir;
    const std::string target = dir / "pic.gif";
    writeText(target, "old picture");
    gif::GIFImage image;
    loadPicture(image);
    const std::string bytes = savedBytes(image);

    RecordedCalls recorded;
    {
        platform::UseFileSystemCalls use(recorded);
        image.SaveToFile(target);
    }
    ASSERT_EQ(slurp(target), bytes);

    CrashModel model(dir.folder());
    model.existing(target, "old picture");
    const std::set<std::string> oldOrNew = {"old picture", bytes};
    for (const auto& call : recorded.calls) {
        SCOPED_TRACE("crash before " + call.name + " " + call.path);
        const auto left = model.afterCrash(target);
        EXPECT_TRUE(std::includes(oldOrNew.begin(), oldOrNew.end(), left.begin(), left.end()))
            << ::testing::PrintToString(left);
        model.seen(call, bytes);
    }
    EXPECT_EQ(model.afterCrash(target), std::set<std::string>{bytes});
}

// A link at the picture's name is replaced, not written through; one planted at the temporary
// name the saver picks (or at the name an older saver used) is never opened.
TEST(GIFSave, ALinkAtAnyNameItUsesWritesNothingOutside) {
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "hard links" : "symbolic links");
        const testing_support::TempDir dir;
        const fs::path outside = dir / "outside";
        fs::create_directory(outside);
        const fs::path secret = outside / "secret";
        writeText(secret, "secret");
        const fs::path site = dir / "site";
        fs::create_directory(site);
        const fs::path target = site / "pic.gif";
        const auto plant = [&](const fs::path& at) {
            if (hardLink)
                fs::create_hard_link(secret, at);
            else
                fs::create_symlink(secret, at);
        };
        plant(target);
        plant(target.string() + ".tmp" + std::to_string(::getpid()));

        RecordedCalls recorded;
        int planted = 0;
        recorded.onCall = [&](const RecordedCalls::Call& c) {
            if (c.name == "open" && c.path.starts_with((site / ".pic.gif.").string()) &&
                planted++ == 0)
                plant(c.path);
        };
        gif::GIFImage image;
        loadPicture(image);
        {
            platform::UseFileSystemCalls use(recorded);
            image.SaveToFile(target);
        }
        EXPECT_EQ(planted, 2) << "the saver tried again under another name";
        EXPECT_EQ(slurp(secret), "secret");
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(slurp(target), savedBytes(image));
    }
}

// Saved into a folder opened, the picture lands there even when a link to another folder has
// taken the folder's path in the meantime.
TEST(GIFSave, IntoAnOpenFolderItLandsThereWhateverItsPathNamesNow) {
    const testing_support::TempDir dir;
    const fs::path site = dir / "site";
    const fs::path outside = dir / "outside";
    fs::create_directory(site);
    fs::create_directory(outside);
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, site.c_str(), folder), 0);
    fs::rename(site, dir / "moved");
    fs::create_directory_symlink(outside, site);

    gif::GIFImage image;
    loadPicture(image);
    image.SaveToFileAt(folder.get(), "pic.gif");
    EXPECT_EQ(slurp(fs::path(dir / "moved") / "pic.gif"), savedBytes(image));
    EXPECT_TRUE(fs::is_empty(outside));
}

// A picture is read from a regular file only, through a link too; a FIFO is refused at once,
// never waited on.
TEST(GIFLoad, ReadsRegularFilesOnlyAndNeverWaits) {
    const testing_support::TempDir dir;
    gif::GIFImage saved;
    loadPicture(saved);
    const std::string picture = dir / "pic.gif";
    saved.SaveToFile(picture);
    fs::create_symlink(picture, dir / "link.gif");
    ASSERT_EQ(::mkfifo((dir / "fifo.gif").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.gif");
    const struct {
        const char* name;
        const char* error; // "" when it loads
    } cases[] = {
        {"pic.gif", ""},
        {"link.gif", ""},
        {"fifo.gif", "not a regular file"},
        {"folder.gif", "not a regular file"},
        {"missing.gif", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gif::GIFImage image;
        std::string error;
        try {
            image.LoadFromFile(dir / c.name);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (*c.error == 0) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(savedBytes(image), savedBytes(saved));
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(dir / c.name), std::string::npos) << error;
        }
    }
}

} // namespace
