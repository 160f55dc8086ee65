#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::filesystem::path tempFolder() {
    auto dir = std::filesystem::temp_directory_path() /
               ("ini_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(IniFile, WriteThenReadBack) {
    const auto dir = tempFolder();
    platform::IniFile ini(dir / "a.ini");
    ini.writeString("General", "Name", "My Site");
    EXPECT_EQ(ini.readString("general", "NAME", "x"), "My Site");
    std::filesystem::remove_all(dir);
}

} // namespace
