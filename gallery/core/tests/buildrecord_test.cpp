#include "gallery/core/buildrecord.h"

#include "gallery/core/rotationlist.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/inifile.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using gallery::rotationBuilt;
using gallery::TBuildRecord;
using gallery::TBuiltFiles;
using gallery::TPhotoChange;
using testing_support::writeText;

class BuildRecord : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("buildrecord_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        fs::create_directories(root_ / "site/thumbs");
        site_ = (root_ / "site").string() + "/";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string data() const { return (root_ / "data").string(); }

    fs::path root_;
    std::string site_;
};

TEST_F(BuildRecord, KeepsEveryNameAndOnlyForItsOwnFolder) {
    TBuildRecord record(data(), site_);
    const TBuiltFiles files = {{"Index.html", {10, 1}},
                               {"thumbs/my photo_thb.jpg", {20, 2}},
                               {"odd\\name\nwith\rbreaks.html", {30, 3}}};
    record.save(files);
    EXPECT_EQ(fs::path(record.file()).parent_path(), root_ / "data/builds");
    EXPECT_EQ(record.load(), files);
    EXPECT_EQ(TBuildRecord(data(), site_ + "/").load(), files) << "another spelling";

    // Names that leave the folder are no names of a build; a record of another folder under
    // this one's key is no record. The lines are the record's own with another name, so that
    // only the name can make the reader drop them.
    const std::string text = testing_support::readText(record.file());
    const std::size_t index = text.find(" Index.html\n");
    ASSERT_NE(index, std::string::npos) << text;
    const std::size_t start = text.rfind('\n', index) + 1;
    const std::string fields = text.substr(start, index + 1 - start);
    std::string planted = text;
    for (const char* name : {"../outside.html", "/etc/passwd", "a//b.html", "planted.html"})
        planted += fields + name + "\n";
    writeText(record.file(), planted);
    TBuiltFiles expected = files;
    expected["planted.html"] = files.at("Index.html");
    EXPECT_EQ(record.load(), expected);
    writeText(record.file(), text);
    const TBuildRecord other(data(), (root_ / "other").string() + "/");
    fs::copy_file(record.file(), other.file());
    EXPECT_EQ(other.load(), std::nullopt);
    EXPECT_EQ(TBuildRecord(data(), (root_ / "new").string() + "/").load(), std::nullopt);
    EXPECT_EQ(TBuildRecord((root_ / "nodata").string(), site_).load(), std::nullopt);
}

// A record saved again unchanged is left as it is: the same file, not a copy put in its place.
TEST_F(BuildRecord, AnUnchangedRecordIsNotWrittenAgain) {
    TBuildRecord record(data(), site_);
    const TBuiltFiles files = {{"Index.html", {10, 1}}, {"thumbs/a_thb.jpg", {20, 2}}};
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::lstat(record.file().c_str(), &st), 0);
        return st.st_ino;
    };
    record.save(files);
    const ino_t first = inode();
    record.save(files);
    EXPECT_EQ(inode(), first);
    record.save({{"Index.html", {10, 1}}});
    EXPECT_NE(inode(), first) << "a changed record is replaced";
}

// Notes of a running build count as its record once it is stopped, and go with the next save.
TEST_F(BuildRecord, NotesOfAStoppedBuildAddToTheRecord) {
    writeText(site_ + "Index.html", "page");
    writeText(site_ + "thumbs/a_thb.jpg", "thumb");
    {
        TBuildRecord record(data(), site_);
        record.save({{"Index.html", {1, 1}}});
        record.note("Index.html");
        record.note("thumbs/a_thb.jpg");
        record.note("missing.html");
    }
    TBuildRecord record(data(), site_);
    const auto loaded = record.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (TBuiltFiles{{"Index.html", *record.current("Index.html")},
                                    {"thumbs/a_thb.jpg", *record.current("thumbs/a_thb.jpg")}}));
    record.save({});
    EXPECT_EQ(record.load(), TBuiltFiles{});
}

// A note that cannot be written is raised, naming the notes and why: without it a stopped
// build could not take away what it wrote. Notes whose header failed are not left headless.
TEST_F(BuildRecord, ANoteThatCannotBeWrittenIsRaised) {
    writeText(site_ + "Index.html", "page");
    for (const int failAt : {1, 2}) { // the header, then the line
        SCOPED_TRACE(failAt);
        TBuildRecord record(data(), site_);
        testing_support::RecordedCalls calls;
        int writes = 0;
        calls.failure = [&](const testing_support::RecordedCalls::Call& c) {
            const bool notes = c.name == "write" && c.path.size() > 8 &&
                               c.path.compare(c.path.size() - 8, 8, ".lst.new") == 0;
            return notes && ++writes == failAt ? ENOSPC : 0;
        };
        const platform::UseFileSystemCalls use(calls);
        try {
            record.note("Index.html");
            ADD_FAILURE() << "no error raised";
        } catch (const platform::FileError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(".lst.new: No space left on device"), std::string::npos) << what;
        }
        std::size_t notes = 0;
        for (const auto& entry : fs::directory_iterator(data() + "/builds"))
            notes += entry.path().extension() == ".new";
        EXPECT_EQ(notes, failAt == 1 ? 0u : 1u);
    }
}

// Only a file still as the build left it goes: not one the user changed or put in its place,
// not a link, not a name that is kept.
TEST_F(BuildRecord, RemovesOnlyWhatIsStillTheBuildsOwn) {
    struct Case {
        const char* name;
        bool keep;
        bool changed;
        bool removed;
    };
    const Case cases[] = {
        {"Index3.html", false, false, true},         {"thumbs/gone_thb.jpg", false, false, true},
        {"Index2.html", true, false, false},         {"about.html", false, true, false},
        {"thumbs/mine_thb.jpg", false, true, false},
    };
    const TBuildRecord record(data(), site_);
    TBuiltFiles previous;
    std::set<std::string> keep;
    for (const auto& c : cases) {
        writeText(site_ + c.name, "built");
        previous[c.name] = *record.current(c.name);
        if (c.changed)
            writeText(site_ + c.name, "the user's own");
        if (c.keep)
            keep.insert(c.name);
    }
    writeText(root_ / "outside.html", "outside");
    fs::create_symlink(root_ / "outside.html", site_ + "link.html");
    previous["link.html"] = *record.current("Index3.html");
    EXPECT_EQ(record.removeStale(previous, keep), TBuiltFiles{});
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(site_ + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(site_ + "link.html"));
    EXPECT_EQ(testing_support::readText(root_ / "outside.html"), "outside");
}

// A file is the build's only while it is the same inode with the same bytes: a same-size
// edit with its time set back, or another file of the same size, time and bytes put in its
// place, is the user's. A name reached through a folder swapped for a link is not the build's.
TEST_F(BuildRecord, RemovesOnlyTheSameFileWithTheSameBytesThroughRealFolders) {
    const TBuildRecord record(data(), site_);
    const auto restoreTime = [](const std::string& file, const fs::file_time_type& time) {
        fs::last_write_time(file, time);
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool removed;
    };
    const Case cases[] = {
        {"Index.html", [](const std::string&) {}, true},
        {"same-size-edit.html",
         [&](const std::string& file) {
             const auto time = fs::last_write_time(file);
             writeText(file, "BUILT");
             restoreTime(file, time);
         },
         false},
        {"other-inode.html",
         [&](const std::string& file) {
             const auto time = fs::last_write_time(file);
             // Kept aside, so that its inode is not given to the new file.
             fs::rename(file, root_ / "aside");
             writeText(file, "built");
             restoreTime(file, time);
         },
         false},
        {"thumbs/x_thb.jpg",
         [&](const std::string&) {
             fs::rename(site_ + "thumbs", root_ / "moved");
             fs::create_directory_symlink(root_ / "moved", site_ + "thumbs");
         },
         false},
    };
    TBuiltFiles previous;
    for (const auto& c : cases) {
        writeText(site_ + c.name, "built");
        previous[c.name] = *record.current(c.name);
    }
    for (const auto& c : cases)
        c.change(site_ + c.name);
    EXPECT_EQ(TBuildRecord(data(), site_).removeStale(previous, {}), TBuiltFiles{});
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(site_ + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(root_ / "moved/x_thb.jpg"));
    EXPECT_EQ(record.current("thumbs/x_thb.jpg"), std::nullopt) << "not through the link";
}

// The record's own files: a link in the place of the record, the notes or the folder itself
// is replaced, never written through; a FIFO is never waited on; a record of an older format,
// or one too large to be a record, is no record.
TEST_F(BuildRecord, ItsOwnFilesAreNeverFollowedNorWaitedOn) {
    writeText(site_ + "Index.html", "page");
    writeText(root_ / "outside/target", "outside");
    const auto save = [&] {
        TBuildRecord record(data(), site_);
        record.note("Index.html");
        record.save({{"Index.html", *record.current("Index.html")}});
        return record.load();
    };
    const TBuildRecord record(data(), site_);
    ASSERT_TRUE(record.makeFolder());
    struct Case {
        const char* name;
        std::function<void()> put;
    };
    const std::string notes = record.file() + ".new";
    const Case cases[] = {
        {"record a link", [&] { fs::create_symlink(root_ / "outside/target", record.file()); }},
        {"notes a link", [&] { fs::create_symlink(root_ / "outside/target", notes); }},
        {"notes a FIFO", [&] { ASSERT_EQ(::mkfifo(notes.c_str(), 0600), 0); }},
        {"notes a second name of a file outside",
         [&] { fs::create_hard_link(root_ / "outside/target", notes); }},
        {"builds a link",
         [&] {
             fs::remove_all(root_ / "data/builds");
             fs::create_directory_symlink(root_ / "outside", root_ / "data/builds");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "data/builds");
        fs::create_directories(root_ / "data/builds");
        c.put();
        EXPECT_EQ(TBuildRecord(data(), site_).load().value_or(TBuiltFiles{}), TBuiltFiles{});
        const auto started = std::chrono::steady_clock::now();
        const auto saved = save();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->size(), 1u);
        EXPECT_EQ(testing_support::readText(root_ / "outside/target"), "outside");
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "outside"), {}), 1);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "data/builds")));
    }

    save();
    const std::string text = testing_support::readText(record.file());
    const auto firstLine = text.find('\n') + 1;
    writeText(record.file(), text.substr(firstLine));
    EXPECT_EQ(record.load(), std::nullopt) << "an older format";
    std::string large = text;
    large.resize(size_t(65) << 20, '\n');
    writeText(record.file(), large);
    EXPECT_EQ(record.load(), std::nullopt) << "too large";
}

// The lock of a rotation is opened in the folder "builds" as it was opened: a link to a folder
// outside swapped in for it just then takes no lock file.
TEST_F(BuildRecord, TheLockIsTakenInTheBuildsFolderOpenedOnce) {
    ASSERT_TRUE(TBuildRecord(data(), site_).makeFolder());
    fs::create_directories(root_ / "outside");
    testing_support::RecordedCalls calls;
    calls.onCall = [&](const testing_support::RecordedCalls::Call& c) {
        if (c.name == "open" && c.path.size() > 5 && c.path.ends_with(".lock") &&
            !fs::exists(root_ / "data/builds-real")) {
            fs::rename(root_ / "data/builds", root_ / "data/builds-real");
            fs::create_directory_symlink(root_ / "outside", root_ / "data/builds");
        }
    };
    {
        const platform::UseFileSystemCalls use(calls);
        const auto lock = gallery::lockRotationFolder(data(), site_);
        ASSERT_TRUE(lock);
    }
    ASSERT_TRUE(fs::exists(root_ / "data/builds-real")) << "the swap was made";
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "outside"), {}), 0);
    EXPECT_TRUE(fs::exists(root_ / "data/builds-real" /
                           fs::path(TBuildRecord(data(), site_).lockFile()).filename()));
}

// A rotation stored as built stays built while each photo its build read holds the bytes it
// read: size, both times and inode tell without the bytes, and a difference sends the check to
// them. A photo added does not unbuild it (the build may have left it out); a record from
// before photos were kept leaves it to the status, one from before hashes to the stat.
TEST_F(BuildRecord, ARotationIsBuiltWhileItsPhotosAreAsTheBuildReadThem) {
    using Photo = gallery::TReadPhoto;
    struct Case {
        const char* name;
        std::function<void(const std::string& site, const Photo& read)> change;
        std::optional<TPhotoChange> changed;
        bool oldRecord = false;
    };
    const auto overwrite = [](const std::string& file, const Photo& read) {
        writeText(file, std::string(read.size, 'Y'));
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {time_t(read.modified.seconds), read.modified.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&, const Photo&) {}, std::nullopt},
        {"a photo added",
         [](const std::string& site, const Photo&) { writeText(site + "c.jpg", "c"); },
         std::nullopt},
        {"deleted", [](const std::string& site, const Photo&) { fs::remove(site + "b.jpg"); },
         TPhotoChange{"b.jpg", true}},
        {"overwritten in place, same size, time set back",
         [&](const std::string& site, const Photo& read) {
             overwrite(site + "b.jpg", read);
             const auto now = TBuildRecord("", site).photo("b.jpg");
             ASSERT_TRUE(now && now->size == read.size && now->modified == read.modified &&
                         now->inode == read.inode);
         },
         TPhotoChange{"b.jpg", false}},
        {"replaced by a rename, same size, time set back",
         [&](const std::string& site, const Photo& read) {
             overwrite(site + "new.tmp", read);
             fs::rename(site + "new.tmp", site + "b.jpg");
         },
         TPhotoChange{"b.jpg", false}},
        {"given a second name",
         [](const std::string& site, const Photo&) {
             fs::create_hard_link(site + "b.jpg", site + "backup-b.jpg");
         },
         std::nullopt},
        {"chmod to its own mode",
         [](const std::string& site, const Photo&) {
             struct stat st {};
             ASSERT_EQ(::stat((site + "b.jpg").c_str(), &st), 0);
             ASSERT_EQ(::chmod((site + "b.jpg").c_str(), st.st_mode & 07777), 0);
         },
         std::nullopt},
        {"rewritten with its own bytes",
         [](const std::string& site, const Photo&) {
             writeText(site + "b.jpg", "photo b, a little longer");
         },
         std::nullopt},
        {"old record, a photo deleted",
         [](const std::string& site, const Photo&) { fs::remove(site + "b.jpg"); }, std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string site = (root_ / c.name).string() + "/";
        writeText(site + "a.jpg", "photo a");
        writeText(site + "b.jpg", "photo b, a little longer");
        TBuildRecord record(data(), site);
        const gallery::TReadPhotos read = {{"a.jpg", *record.photo("a.jpg")},
                                           {"b.jpg", *record.photo("b.jpg")}};
        if (c.oldRecord)
            writeText(record.file(), "Galvora build record 2\nFolder " +
                                         site.substr(0, site.size() - 1) + "\n7 1 1 1 a_thb.jpg\n");
        else
            record.save({}, read);
        EXPECT_EQ(TBuildRecord(data(), site).photos(), c.oldRecord ? gallery::TReadPhotos{} : read);
        // File times move by the kernel's clock tick: the change comes one tick later.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(site, read.at("b.jpg"));
        const gallery::TBuiltState state = rotationBuilt(gallery::kRotationBuilt, site, data());
        EXPECT_EQ(state.changed, c.changed);
        EXPECT_EQ(state.built(), !c.changed);
        EXPECT_FALSE(rotationBuilt(1, site, data()).built()) << "a status of 1 is not built";
    }
}

// Asking whether a rotation is built, or what its record holds, changes nothing on disk: no
// folder of records is made, and a link in its place stays a link to a folder left alone.
TEST_F(BuildRecord, QueriesLeaveTheDataFolderAsTheyFoundIt) {
    writeText(site_ + "a.jpg", "photo a");
    const fs::path builds = root_ / "data" / "builds";
    const fs::path elsewhere = root_ / "elsewhere";
    const std::vector<std::pair<std::string, std::function<void()>>> places = {
        {"no folder of records", [] {}},
        {"a link in its place",
         [&] {
             fs::create_directories(elsewhere);
             fs::create_directory_symlink(elsewhere, builds);
         }},
    };
    for (const auto& [name, make] : places) {
        SCOPED_TRACE(name);
        make();
        for (const int status : {gallery::kRotationBuilt, 1, 0})
            EXPECT_EQ(rotationBuilt(status, site_, data()).changed, std::nullopt);
        const TBuildRecord record(data(), site_);
        EXPECT_EQ(record.load(), std::nullopt);
        EXPECT_EQ(record.photos(), gallery::TReadPhotos{});
        EXPECT_EQ(record.stillWritten({"a.jpg"}), std::set<std::string>{});
        EXPECT_EQ(record.folder(), -1);
        const bool link = fs::is_symlink(fs::symlink_status(builds));
        EXPECT_EQ(link, name != "no folder of records");
        if (!link)
            EXPECT_FALSE(fs::exists(builds));
        EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere));
    }
    // The writer makes the folder, in the link's place.
    TBuildRecord record(data(), site_);
    record.save({}, {});
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(builds)));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// File times past 2262, which no signed count of nanoseconds holds, are kept as seconds and
// nanoseconds: by the file core's fingerprint, a photo read and the record.
TEST_F(BuildRecord, FileTimesFarAheadAreKeptWhole) {
    writeText(site_ + "a.jpg", "photo a");
    writeText(site_ + "Index.html", "page");
    const timespec far = {time_t(10413792000), 123456789}; // the year 2300
    for (const char* name : {"a.jpg", "Index.html"}) {
        const timespec times[2] = {far, far};
        ASSERT_EQ(::utimensat(AT_FDCWD, (site_ + name).c_str(), times, 0), 0);
    }
    TBuildRecord record(data(), site_);
    const auto photo = record.photo("a.jpg");
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->modified, (gallery::TFileTime{10413792000, 123456789}));
    const auto page = record.current("Index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->modified, 10413792000);
    EXPECT_EQ(page->modifiedNanoseconds, 123456789);
    record.save({{"Index.html", *page}}, {{"a.jpg", *photo}});
    EXPECT_EQ(TBuildRecord(data(), site_).load(), (TBuiltFiles{{"Index.html", *page}}));
    EXPECT_EQ(TBuildRecord(data(), site_).photos(), (gallery::TReadPhotos{{"a.jpg", *photo}}));
}

// A stored site built by the real build program, as a user's command would.
class BuildsiteStopped : public BuildRecord {
protected:
    void SetUp() override {
        BuildRecord::SetUp();
        rotation_ = root_ / "sites/demo/Rotation_1";
        fs::create_directories(rotation_);
        writeText(root_ / "data/sites.ini", "[Sites]\nSite_1=Demo\n");
        writeText(root_ / "data/options.ini", "[Options]\nUseRotations=True\n");
        writeText(root_ / "data/Site_1.ini",
                  "[General]\nName=Demo\nPath=" + (root_ / "sites/demo/").string() +
                      "\nBaseHTMLName=index.html\n"
                      "RotationCount=1\n[Rotation_1]\nStyle_File=%/Styles/thumbs.html\n"
                      "Image_Style_File=%/Styles/image.html\nDisplayAsImage=False\n"
                      "Horizontal_Thumb_Count=1\nVertical_Thumb_Count=1\nThumb_Width=20\n"
                      "Thumb_Height=20\n");
        writeText(root_ / "data/Styles/thumbs.html",
                  "<html><body>***INDEX***\n***CONTENT***</body></html>\n");
        writeText(root_ / "data/Styles/image.html",
                  "<html><body>***CONTENT***\n***INDEX***</body></html>\n");
    }
    // count copies of one small JPEG drawn by Pillow.
    void addPhotos(int count) {
        const fs::path photo = root_ / "photo.jpg";
        if (!fs::exists(photo)) {
            ASSERT_EQ(
                std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                             "Image.new('RGB', (40, 30), (200, 90, 20)).save(sys.argv[1])\" '" +
                             photo.string() + "'")
                                .c_str()),
                0);
        }
        for (int i = 0; i < count; ++i)
            fs::copy_file(photo, rotation_ / ("p" + std::to_string(1000 + i) + ".jpg"),
                          fs::copy_options::skip_existing);
    }
    // Starts the build program with its output in log.
    pid_t startBuild(const fs::path& log) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!std::freopen(log.c_str(), "w", stdout))
                ::_exit(127);
            ::execl(GALVORA_BUILDSITE_PROGRAM, "buildsite", data().c_str(), "Site_1", "--jobs", "2",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // The exit status of a build started, -1 when it did not exit.
    static int exitStatus(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The rotation is one whole build of count photos: every page and every thumbnail.
    void expectWhole(int count) const {
        for (int i = 0; i < count; ++i) {
            const std::string page =
                i == 0 ? "index.html" : "index" + std::to_string(i + 1) + ".html";
            EXPECT_TRUE(fs::exists(rotation_ / page)) << page;
            EXPECT_TRUE(
                fs::exists(rotation_ / ("thumbs/p" + std::to_string(1000 + i) + "_thb.jpg")))
                << i;
        }
        EXPECT_FALSE(fs::exists(rotation_ / ("index" + std::to_string(count + 1) + ".html")));
    }
    std::string stopMessage() const {
        return "warning: A build of the rotation in " + rotation_.string() +
               "/ is under way, or Turnvale is publishing it.";
    }

    // Runs the build program; with a signal, sends it once the first pages are staged.
    int build(int signal) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string out = (root_ / "buildsite.log").string();
            if (!std::freopen(out.c_str(), "w", stdout))
                ::_exit(127);
            ::execl(GALVORA_BUILDSITE_PROGRAM, "buildsite", data().c_str(), "Site_1", "--jobs", "4",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string stage = TBuildRecord(data(), rotation_.string() + "/").stageFolder();
        int status = 0;
        for (bool sent = signal == 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
            std::error_code ec;
            if (!sent && fs::exists(stage + "page5", ec)) {
                ::kill(pid, signal);
                sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    }
    // Hidden files anywhere in the rotation folder.
    std::set<std::string> hidden() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            if (entry.path().filename().string()[0] == '.')
                out.insert(fs::relative(entry.path(), rotation_).string());
        return out;
    }

    // A GIF of w x h in one colour drawn by Pillow.
    static void drawGif(const fs::path& file, int red) {
        fs::create_directories(file.parent_path());
        ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                               "Image.new('RGB', (12, 10), (" +
                               std::to_string(red) + ", 40, 40)).save(sys.argv[1])\" '" +
                               file.string() + "'")
                                  .c_str()),
                  0);
    }
    // Sets key of the stored rotation.
    void setKey(const char* key, const std::string& value) const {
        platform::IniFile(root_ / "data/Site_1.ini").writeString("Rotation_1", key, value);
    }
    // The text of every file of the rotation folder, by name.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            if (entry.is_regular_file())
                out[fs::relative(entry.path(), rotation_).string()] =
                    testing_support::readText(entry.path());
        return out;
    }

    fs::path rotation_;
};

// A build killed while it stages its pages leaves nothing hidden in the site; the next build,
// of fewer photos, leaves nothing either, removes the thumbnails the stopped one made for the
// photos now gone, and keeps the user's own hidden file.
TEST_F(BuildsiteStopped, AKilledBuildLeavesNothingHiddenInTheSite) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        fs::remove_all(rotation_);
        fs::create_directories(rotation_);
        addPhotos(400);
        writeText(rotation_ / ".htaccess", "Options -Indexes\n");
        const int status = build(signal);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "the build ended before its pages were staged: "
            << testing_support::readText(root_ / "buildsite.log");
        EXPECT_EQ(hidden(), std::set<std::string>{".htaccess"});
        EXPECT_FALSE(fs::exists(rotation_ / "index.html"));

        for (int i = 100; i < 400; ++i)
            fs::remove(rotation_ / ("p" + std::to_string(1000 + i) + ".jpg"));
        const int rebuilt = build(0);
        ASSERT_TRUE(WIFEXITED(rebuilt) && WEXITSTATUS(rebuilt) == 0)
            << testing_support::readText(root_ / "buildsite.log");
        EXPECT_EQ(hidden(), std::set<std::string>{".htaccess"});
        EXPECT_EQ(testing_support::readText(rotation_ / ".htaccess"), "Options -Indexes\n");
        EXPECT_TRUE(fs::exists(rotation_ / "index100.html"));
        EXPECT_FALSE(fs::exists(rotation_ / "index101.html"));
        EXPECT_TRUE(fs::exists(rotation_ / "thumbs/p1099_thb.jpg"));
        EXPECT_FALSE(fs::exists(rotation_ / "thumbs/p1100_thb.jpg"));
        EXPECT_EQ(
            std::distance(fs::directory_iterator(rotation_ / "thumbs"), fs::directory_iterator()),
            100);
        EXPECT_FALSE(fs::exists(TBuildRecord(data(), rotation_.string() + "/").stageFolder()));
    }
}

// Runs the build program to its end (at most 60 s); its exit status, -1 when it did not end.
int runBuild(const std::string& data, const fs::path& log, std::chrono::milliseconds* took) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stdout))
            ::_exit(127);
        ::execl(GALVORA_BUILDSITE_PROGRAM, "buildsite", data.c_str(), "Site_1", "--jobs", "2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (took)
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A link in the place of the staging folder (in the data folder or the site), of the record
// or of the notes leads the build nowhere; a FIFO there does not hold it up; the user's hidden
// files beside the pages stay.
TEST_F(BuildsiteStopped, TheBuildsOwnFilesAreNeverFollowed) {
    addPhotos(3);
    const TBuildRecord record(data(), rotation_.string() + "/");
    const fs::path outside = root_ / "outside";
    const std::string stage = record.stageFolder().substr(0, record.stageFolder().size() - 1);
    struct Case {
        const char* name;
        std::function<void()> put;
    };
    const Case cases[] = {
        {"stage a link", [&] { fs::create_directory_symlink(outside, stage); }},
        {"site stage a link",
         [&] { fs::create_directory_symlink(outside, rotation_ / ".galvora-stage"); }},
        {"record a link", [&] { fs::create_symlink(outside / "a.html", record.file()); }},
        {"notes a FIFO", [&] { ASSERT_EQ(::mkfifo((record.file() + ".new").c_str(), 0600), 0); }},
        {"notes a link", [&] { fs::create_symlink(outside / "a.html", record.file() + ".new"); }},
    };
    const std::set<std::string> mine = {".index.html.backup", ".p1000.html.myedit",
                                        ".index.html.before"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(outside);
        fs::create_directories(outside / "sub");
        writeText(outside / "a.html", "outside a");
        writeText(outside / "sub/b.txt", "outside b");
        writeText(outside / "c.txt", "outside c");
        for (const auto& file : mine)
            writeText(rotation_ / file, "mine");
        fs::remove_all(root_ / "data/builds");
        fs::create_directories(root_ / "data/builds");
        c.put();
        std::chrono::milliseconds took{};
        ASSERT_EQ(runBuild(data(), root_ / "build.log", &took), 0)
            << testing_support::readText(root_ / "build.log");
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(testing_support::readText(outside / "a.html"), "outside a");
        EXPECT_EQ(testing_support::readText(outside / "sub/b.txt"), "outside b");
        EXPECT_EQ(testing_support::readText(outside / "c.txt"), "outside c");
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside), {}), 4);
        for (const auto& file : mine)
            EXPECT_TRUE(fs::exists(rotation_ / file)) << file;
        expectWhole(3);
        const auto loaded = TBuildRecord(data(), rotation_.string() + "/").load();
        ASSERT_TRUE(loaded) << "the record is written in its own place";
        EXPECT_TRUE(loaded->count("index.html"));
    }
}

// A rebuild with nothing changed keeps every file as it is: the same inode and the same time.
TEST_F(BuildsiteStopped, ARebuildOfAnUnchangedRotationWritesNothing) {
    addPhotos(5);
    writeText(root_ / "data/Styles/thumbs.html",
              "<html><body><img src=\"logo.gif\">***INDEX***\n***CONTENT***</body></html>\n");
    writeText(root_ / "data/Styles/logo.gif", "GIF89a logo");
    const auto files = [&] {
        std::map<std::string, std::pair<ino_t, std::int64_t>> out;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            out[fs::relative(entry.path(), rotation_).string()] = {
                st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
        return out;
    };
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
        << testing_support::readText(root_ / "build.log");
    const auto before = files();
    ASSERT_TRUE(before.count("index5.html") && before.count("p1000.html") &&
                before.count("logo.gif"));
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
        << testing_support::readText(root_ / "build.log");
    EXPECT_EQ(files(), before);

    // A changed page is written again; the rest stay.
    fs::remove(rotation_ / "p1004.jpg");
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0);
    const auto after = files();
    EXPECT_FALSE(after.count("index5.html"));
    EXPECT_NE(after.at("index4.html"), before.at("index4.html"));
    EXPECT_EQ(after.at("logo.gif"), before.at("logo.gif"));
    EXPECT_EQ(after.at("thumbs/p1000_thb.jpg"), before.at("thumbs/p1000_thb.jpg"));
}

// A template that names one picture thousands of times copies it once, and the build writes
// the same files as with one mention.
TEST_F(BuildsiteStopped, APictureNamedManyTimesIsCopiedOnce) {
    addPhotos(3);
    writeText(root_ / "data/Styles/pic.gif", "GIF89a picture");
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            names.insert(fs::relative(entry.path(), rotation_).string());
        return names;
    };
    std::set<std::string> written[2];
    for (const int mentions : {1, 2000}) {
        std::string images;
        for (int i = 0; i < mentions; ++i)
            images += "<img src=\"pic.gif\">";
        writeText(root_ / "data/Styles/thumbs.html",
                  "<html><body>" + images + "***INDEX***\n***CONTENT***</body></html>\n");
        fs::remove_all(rotation_ / "pic.gif");
        ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
            << testing_support::readText(root_ / "build.log");
        EXPECT_EQ(testing_support::readText(rotation_ / "pic.gif"), "GIF89a picture");
        const std::string log = testing_support::readText(root_ / "build.log");
        const std::string copying = "Copying file, " + (root_ / "data/Styles/pic.gif").string();
        EXPECT_NE(log.find(copying), std::string::npos) << log;
        EXPECT_EQ(log.find(copying), log.rfind(copying)) << "copied once";
        written[mentions > 1] = listing();
    }
    EXPECT_EQ(written[1], written[0]);
}

// While another program holds the lock of the rotation, a build says so and writes nothing;
// once it is free, the build runs.
TEST_F(BuildsiteStopped, ABuildOfARotationBeingBuiltStopsBeforeTouchingAnything) {
    addPhotos(3);
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            names.insert(fs::relative(entry.path(), rotation_).string());
        return names;
    };
    const std::set<std::string> before = listing();
    {
        const auto lock = gallery::lockRotationFolder(data(), rotation_.string() + "/");
        ASSERT_TRUE(lock);
        EXPECT_EQ(exitStatus(startBuild(root_ / "held.log")), 1);
        const std::string output = testing_support::readText(root_ / "held.log");
        EXPECT_NE(output.find(stopMessage()), std::string::npos) << output;
        EXPECT_EQ(listing(), before);
        EXPECT_FALSE(fs::exists(TBuildRecord(data(), rotation_.string() + "/").file()));
    }
    EXPECT_EQ(exitStatus(startBuild(root_ / "free.log")), 0)
        << testing_support::readText(root_ / "free.log");
    expectWhole(3);
}

// Two builds of one rotation started together, round after round: one builds, the other stops
// with its message, and the rotation is always one whole build.
TEST_F(BuildsiteStopped, OfTwoBuildsStartedTogetherOneBuildsAndTheOtherStops) {
    constexpr int kPhotos = 30;
    addPhotos(kPhotos);
    int stopped = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const pid_t first = startBuild(root_ / "first.log");
        const pid_t second = startBuild(root_ / "second.log");
        const int statuses[] = {exitStatus(first), exitStatus(second)};
        const std::string outputs[] = {testing_support::readText(root_ / "first.log"),
                                       testing_support::readText(root_ / "second.log")};
        EXPECT_TRUE(statuses[0] == 0 || statuses[1] == 0) << outputs[0] << outputs[1];
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(outputs[i].find("No such file"), std::string::npos) << outputs[i];
            if (statuses[i] != 0) {
                ++stopped;
                EXPECT_EQ(statuses[i], 1);
                EXPECT_NE(outputs[i].find(stopMessage()), std::string::npos) << outputs[i];
            }
        }
        expectWhole(kPhotos);
    }
    EXPECT_GT(stopped, 0) << "the builds met at least once";
    RecordProperty("RoundsWhereABuildStopped", stopped);
}

// The build keeps the photos on its pages as it read them: the rotation is built until one of
// them goes, and built again once the next build has read what is there.
TEST_F(BuildsiteStopped, TheBuildKeepsThePhotosItReadAndARebuildTakesAChangeIn) {
    addPhotos(3);
    const std::string folder = rotation_.string() + "/";
    const auto state = [&] {
        const platform::IniFile ini(root_ / "data/Site_1.ini");
        return rotationBuilt(gallery::storedRotationStatus(ini, 1), folder, data());
    };
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
        << testing_support::readText(root_ / "build.log");
    const TBuildRecord record(data(), folder);
    const gallery::TReadPhotos photos = record.photos();
    ASSERT_EQ(photos.size(), 3u);
    for (const auto& [name, photo] : photos)
        EXPECT_EQ(record.photo(name), photo) << name;
    EXPECT_TRUE(state().built());

    // What moves the inode's change time without touching the bytes leaves it built; bytes
    // rewritten in place with size and times put back do not.
    const std::string p0 = (rotation_ / "p1000.jpg").string();
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<TPhotoChange> changed;
    } cases[] = {
        {"a second name", [&] { fs::create_hard_link(p0, root_ / "backup.jpg"); }, std::nullopt},
        {"chmod to its own mode",
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat(p0.c_str(), &st), 0);
             ASSERT_EQ(::chmod(p0.c_str(), st.st_mode & 07777), 0);
         },
         std::nullopt},
        {"rewritten in place, size and time put back",
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat(p0.c_str(), &st), 0);
             std::string bytes = testing_support::readText(p0);
             bytes[bytes.size() / 2] ^= 0x55;
             const int fd = ::open(p0.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             ::close(fd);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, p0.c_str(), times, 0), 0);
             ASSERT_EQ(::stat(p0.c_str(), &st), 0);
         },
         TPhotoChange{"p1000.jpg", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change();
        EXPECT_EQ(state().changed, c.changed);
        EXPECT_EQ(state().built(), !c.changed);
    }
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0);
    EXPECT_TRUE(state().built());

    fs::remove(rotation_ / "p1001.jpg");
    EXPECT_EQ(state().changed, (TPhotoChange{"p1001.jpg", true}));
    EXPECT_FALSE(state().built());
    ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0);
    EXPECT_TRUE(state().built());
    EXPECT_EQ(TBuildRecord(data(), folder).photos().count("p1001.jpg"), 0u);
}

// What a build copied, a navigation button or a file a template names, is the build's: never
// a photo, and gone with the next build that no longer copies it, while it is still the file
// the build wrote. A user's file put in its place is a photo, and stays.
TEST_F(BuildsiteStopped, AFileTheBuildCopiedIsNoPhotoAndGoesWhenNoLongerCopied) {
    const struct {
        const char* name;
        const char* old;
        // Run after the first build.
        std::function<void()> change;
        bool usersOwn = false;
    } cases[] = {
        {"the Next image changed", "Next.gif",
         [this] { setKey("Next_Page_File", "%/Buttons/Forward.gif"); }},
        {"a template's file no longer named", "pic.gif",
         [this] {
             writeText(root_ / "data/Styles/thumbs.html",
                       "<html><body>***INDEX***\n***CONTENT***</body></html>\n");
         }},
        {"the old button replaced by the user's photo", "Next.gif",
         [this] {
             setKey("Next_Page_File", "%/Buttons/Forward.gif");
             fs::remove(rotation_ / "Next.gif");
             drawGif(rotation_ / "Next.gif", 250);
         },
         true},
    };
    addPhotos(3);
    for (const auto& [file, red] : {std::pair{"Next.gif", 10}, {"Previous.gif", 90},
                                    {"Forward.gif", 170}})
        drawGif(root_ / "data/Buttons" / file, red);
    const std::string folder = rotation_.string() + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(rotation_))
            if (!entry.path().filename().string().starts_with("p1"))
                fs::remove_all(entry.path());
        fs::remove(TBuildRecord(data(), folder).file());
        setKey("Next_Page_File", "%/Buttons/Next.gif");
        setKey("Previous_Page_File", "%/Buttons/Previous.gif");
        writeText(root_ / "data/Styles/thumbs.html",
                  "<html><body><img src=\"pic.gif\">***INDEX***\n***CONTENT***</body></html>\n");
        writeText(root_ / "data/Styles/pic.gif", "GIF89a picture");
        for (int build = 0; build < 2; ++build) {
            ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
                << testing_support::readText(root_ / "build.log");
            EXPECT_EQ(gallery::sitePhotos(folder, data(), {}).size(), 3u) << "built twice";
        }
        ASSERT_TRUE(fs::exists(rotation_ / c.old));
        c.change();
        ASSERT_EQ(runBuild(data(), root_ / "build.log", nullptr), 0)
            << testing_support::readText(root_ / "build.log");
        const std::string log = testing_support::readText(root_ / "build.log");
        const std::string stem = fs::path(c.old).stem().string();
        const auto files = contents();
        EXPECT_EQ(fs::exists(rotation_ / c.old), c.usersOwn);
        EXPECT_EQ(files.count("thumbs/" + stem + "_thb.jpg"), c.usersOwn ? 1u : 0u);
        EXPECT_EQ(log.find("Creating Thumbnail for " + std::string(c.old)) != std::string::npos,
                  c.usersOwn)
            << log;
        std::string pages;
        for (const auto& [name, text] : files)
            if (name.starts_with("index"))
                pages += text;
        EXPECT_EQ(pages.find(stem + "_thb.jpg") != std::string::npos, c.usersOwn);
        // Every count says the same: the list, the pages and the record.
        const std::size_t photos = c.usersOwn ? 4 : 3;
        EXPECT_EQ(gallery::sitePhotos(folder, data(), {}).size(), photos);
        EXPECT_EQ(TBuildRecord(data(), folder).photos().size(), photos);
    }
}

// Whoever can write a template's folder exchanges its checked file with a link to a private
// file, again and again, during 100 builds: the private bytes never reach the site.
TEST_F(BuildsiteStopped, ATemplatesFileIsCopiedAsCheckedWhileALinkIsExchangedForIt) {
    addPhotos(1);
    const std::string secret = "PRIVATE KEY, never in a site";
    writeText(root_ / "private/key", secret);
    fs::permissions(root_ / "private/key", fs::perms::owner_read | fs::perms::owner_write);
    writeText(root_ / "data/Styles/thumbs.html",
              "<html><body><img src=\"pic.gif\">***INDEX***\n***CONTENT***</body></html>\n");
    writeText(root_ / "data/Styles/pic.gif", "GIF89a picture");
    fs::create_symlink(root_ / "private/key", root_ / "data/Styles/swap");
    const std::string pic = (root_ / "data/Styles/pic.gif").string();
    const std::string swap = (root_ / "data/Styles/swap").string();
    std::atomic<bool> stop{false};
    std::atomic<long> exchanges{0};
    std::thread exchanger([&] {
        while (!stop)
            if (::renameat2(AT_FDCWD, pic.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
                ++exchanges;
    });
    int copied = 0;
    for (int build = 0; build < 100; ++build) {
        runBuild(data(), root_ / "build.log", nullptr);
        for (const auto& [name, text] : contents())
            ASSERT_EQ(text.find(secret), std::string::npos) << name << " in build " << build;
        struct stat st {};
        ASSERT_FALSE(::lstat((rotation_ / "pic.gif").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        copied += fs::exists(rotation_ / "pic.gif");
    }
    stop = true;
    exchanger.join();
    EXPECT_GT(exchanges, 100);
    EXPECT_GT(copied, 0) << "some builds copied the picture";
    RecordProperty("BuildsThatCopiedThePicture", copied);
}

} // namespace
