#pragma once
// Points the user's trash (XDG_DATA_HOME/Trash) into a test's own folder while it lives, so
// that deleting a site or rotation in a test never fills the real trash.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace testing_support {

class ScopedTrash {
public:
    explicit ScopedTrash(const std::filesystem::path& dataHome) : dataHome_(dataHome) {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_ = old;
        ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    }
    ~ScopedTrash() {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    ScopedTrash(const ScopedTrash&) = delete;
    ScopedTrash& operator=(const ScopedTrash&) = delete;

    // Where a trashed file or folder of that name lies.
    std::filesystem::path trashed(const std::string& name) const {
        return dataHome_ / "Trash" / "files" / name;
    }
    // The .trashinfo of a trashed file or folder of that name.
    std::filesystem::path info(const std::string& name) const {
        return dataHome_ / "Trash" / "info" / (name + ".trashinfo");
    }
    const std::filesystem::path& dataHome() const { return dataHome_; }

    // Makes the trash refuse everything: a file takes the trash folder's place.
    void refuse() const {
        std::filesystem::create_directories(dataHome_);
        std::ofstream(dataHome_ / "Trash") << "not a folder";
    }
    // The reason the trash names while it refuses.
    std::string refusal() const {
        return "Cannot use the trash folder " + (dataHome_ / "Trash").string() +
               ": Not a directory";
    }
    // Takes the trash back into use, empty.
    void restore() const { std::filesystem::remove_all(dataHome_ / "Trash"); }

private:
    std::filesystem::path dataHome_;
    std::optional<std::string> old_;
};

} // namespace testing_support
