#pragma once
// A temporary folder for the shell tests, with HOME and the XDG folders pointing into it so
// that the Desktop, the home folder and the special folders are the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace shelltest {

namespace fs = std::filesystem;

inline void touch(const fs::path& file, const std::string& data = "x") {
    std::ofstream(file) << data;
}

class Environment {
public:
    Environment() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("shell_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
                info->name());
        fs::remove_all(dir_);
        fs::create_directories(home() / ".config");
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home() / ".local" / "share").c_str(), 1);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }
    fs::path home() const { return dir_ / "home"; }
    fs::path dir() const { return dir_; }

private:
    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace shelltest
