#pragma once
// The add-images dialog's tests: a site editor that records what it is asked to add and
// refuses or fails on chosen file names, and a small site to add to.

#include "gallery/core/addimages.h"
#include "gallery/core/tests/scopedtrash.h"
#include "platform/scriptedprompts.h"
#include "testing/tempdir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using Calls = std::vector<std::pair<std::string, std::string>>;

// Records what it is asked to add; refuses or fails on chosen file names.
class FakeEditor : public gallery::TAddImagesHost {
public:
    FakeEditor(const std::string& dataDirectory, platform::Prompts& prompts)
        : store_(dataDirectory, prompts) {}

    gallery::SiteStore& store() override { return store_; }
    std::vector<std::string> rotationNames() override { return names; }
    int selectedRotation() override { return selected; }
    std::string rotationFolder() override { return folder; }
    bool addimage(const std::string& source, const std::string& target) override {
        calls.emplace_back(source, target);
        const std::string name = std::filesystem::path(source).filename().string();
        if (onAdd)
            onAdd(name);
        if (throwing.count(name))
            throw std::runtime_error("disk gone");
        return !refused.count(name);
    }
    void imagesChanged() override { ++changes; }
    std::set<std::string> buildSupportNames(int index) override {
        return index == selected ? support : std::set<std::string>{};
    }

    std::vector<std::string> names;
    int selected = -1;
    std::string folder;
    std::set<std::string> refused;
    std::set<std::string> throwing;
    // The build's files beside the selected rotation's photos.
    std::set<std::string> support;
    // Runs for each file to add, as the editor would while adding it (asking, say).
    std::function<void(const std::string& name)> onAdd;
    Calls calls;
    int changes = 0;

private:
    gallery::SiteStore store_;
};

inline void writeFile(const std::string& path, const std::string& text = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A data directory holding site "Site_1" named "Holiday" with its folder "site/", two
// rotations (the first selected, holding old.jpg) and three photos to browse in "photos/";
// deleted images go to a trash of its own.
class AddImagesSite {
protected:
    AddImagesSite() : editor_(data_.folder() + "/", script_) {
        gallery::TSiteRecord& site = editor_.store().current();
        site.SiteKey = "Site_1";
        site.Name = "Holiday";
        site.Path = data_ / "site/";
        editor_.store().options().UseRotations = true;
        editor_.names = {"Rotation 1", "Rotation 2"};
        editor_.selected = 0;
        editor_.folder = data_ / "site/Rotation_1";
        writeFile(data_ / "site/Rotation_1/old.jpg");
        for (const char* name : {"a.jpg", "b.png", "c.gif"})
            writeFile(photos(name));
    }

    std::string photos(const std::string& name) const { return data_ / ("photos/" + name); }
    std::string target(const std::string& name) const { return editor_.folder + "/" + name; }

    TempDir data_{"addimages"};
    ScopedTrash trash_{data_ / "xdg"};
    platform::ScriptedPrompts script_;
    FakeEditor editor_;
};

} // namespace testing_support
