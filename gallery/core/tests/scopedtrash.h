#pragma once
// Points the user's trash (XDG_DATA_HOME/Trash) into a test's own folder while it lives, so
// that deleting a site or rotation in a test never fills the real trash.

#include <cstdlib>
#include <filesystem>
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
    const std::filesystem::path& dataHome() const { return dataHome_; }

private:
    std::filesystem::path dataHome_;
    std::optional<std::string> old_;
};

} // namespace testing_support
