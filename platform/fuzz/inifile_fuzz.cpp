// Feeds arbitrary bytes to the INI reader as a settings file. Reading it must not crash or
// hang, and a value written into it must read back as written.
#include "platform/inifile.h"

#include "testing/fuzzfolder.h"
#include "testing/tempdir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::InputFolder folder;
    const std::filesystem::path settingsFile = folder.path() / "settings.ini";
    testing_support::writeText(settingsFile,
                               std::string(reinterpret_cast<const char*>(data), size));
    platform::IniFile ini(settingsFile);
    for (const std::string& section : ini.readSections()) {
        ini.sectionExists(section);
        for (const auto& [key, value] : ini.readSectionValues(section)) {
            ini.readInteger(section, key, 0);
            ini.readBool(section, key, false);
        }
    }
    try {
        ini.writeString("Fuzz", "Key", "written");
    } catch (const platform::IniError&) {
        return 0; // a file no settings file could be is left as it is
    }
    if (ini.readString("Fuzz", "Key", "") != "written") {
        std::fprintf(stderr, "a value written does not read back\n");
        std::abort();
    }
    return 0;
}
