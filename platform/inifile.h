#pragma once
// INI files with the Windows profile semantics: every read parses the file afresh, a write
// rewrites only its own line and replaces the file atomically under an advisory lock that
// both programs share (a lock file in the INI file's folder).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& fileName() const { return file_; }

    // Missing file, section or key gives def; a present empty value gives "".
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal with optional sign, or hexadecimal after "$" or "0x"; anything else gives def.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // With def True the value is True unless it is "FALSE"; with def False only "TRUE" is
    // True (letter case ignored).
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    // Raises IniError naming the file and why when it is there but cannot be read: not a
    // regular file, larger than any settings file, or refused by the system. Reads of such a
    // file give their defaults; writes raise the same error and leave it as it is.
    void checkReadable() const;

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Key names of a section in file order, first occurrences only.
    std::vector<std::string> readSection(std::string_view section) const;
    // Key and value pairs of a section in file order, first occurrences only.
    std::vector<std::pair<std::string, std::string>> readSectionValues(
        std::string_view section) const;
    std::vector<std::string> readSections() const;

    // Writes raise IniError when the file cannot be replaced, and LockTimeout (filelock.h)
    // when another program keeps the lock; the old file stays whole. A file that is a
    // symbolic link stays one: its target is replaced.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    void writeBool(std::string_view section, std::string_view key, bool value);
    // Several keys of one section in one rewrite, in the order given.
    void writeStrings(std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& values);
    void deleteKey(std::string_view section, std::string_view key);
    void eraseSection(std::string_view section);

private:
    std::filesystem::path file_;
};

// Parses an integer the way readInteger does; false when the text is not one.
bool parseIniInteger(std::string_view text, int& value);

} // namespace platform
