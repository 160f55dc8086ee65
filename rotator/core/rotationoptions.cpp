/*
 * Reads and writes the program's settings in options.ini inside the data directory through
 * platform::IniFile, and writes one site's rotation position to that site's own ini file. Loading
 * starts from the struct's defaults, with LogFileName set to the data directory plus "log.txt",
 * and reads each key with the current value as its fallback. An exception ends the reading but
 * keeps every value read before it. Saving passes all eleven keys to a single writeStrings call.
 */
#include "rotator/core/rotationoptions.h"

#include "gallery/core/sitestore.h"
#include "platform/filelock.h"
#include "platform/inifile.h"

#include <exception>
#include <utility>
#include <vector>

namespace rotator {

namespace {

constexpr const char* kOptions = "Options";

platform::IniFile optionsFile(const std::string& dataDirectory) {
    // The directory is joined without a separator, so dataDirectory must already end with one.
    return platform::IniFile(dataDirectory + "options.ini");
}

std::string boolText(bool value) {
    // The text form of a bool that loadRotationOptions reads back with readBool.
    return value ? "True" : "False";
}

} // namespace

TRotationOptions loadRotationOptions(const std::string& dataDirectory) {
    TRotationOptions o;
    o.LogFileName = dataDirectory + "log.txt";
    try {
        const platform::IniFile ini = optionsFile(dataDirectory);
        o.MailFrom = ini.readString(kOptions, "MailFrom", o.MailFrom);
        o.MailTo = ini.readString(kOptions, "MailTo", o.MailTo);
        o.MailUserID = ini.readString(kOptions, "MailUserID", o.MailUserID);
        o.MailPort = ini.readString(kOptions, "MailPort", o.MailPort);
        o.MailHost = ini.readString(kOptions, "MailHost", o.MailHost);
        o.LogFileName = ini.readString(kOptions, "LogFileName", o.LogFileName);
        // These fallbacks match the struct's defaults, so a missing key gives the same value as a
        // fresh TRotationOptions.
        o.LogOnlyErrors = ini.readBool(kOptions, "LogOnlyErrors", true);
        o.Logging = ini.readBool(kOptions, "Logging", true);
        o.CreateBackups = ini.readBool(kOptions, "CreateBackups", false);
        o.EmailLog = ini.readBool(kOptions, "EmailLog", false);
        o.EmailOnlyErrors = ini.readBool(kOptions, "EmailOnlyErrors", true);
    } catch (const std::exception&) {
        // An unreadable file leaves the values read so far and the defaults for the rest.
    }
    return o;
}

void saveRotationOptions(const std::string& dataDirectory, const TRotationOptions& o) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"MailFrom", o.MailFrom},
        {"MailTo", o.MailTo},
        {"MailUserID", o.MailUserID},
        {"MailPort", o.MailPort},
        {"MailHost", o.MailHost},
        {"LogFileName", o.LogFileName},
        {"LogOnlyErrors", boolText(o.LogOnlyErrors)},
        {"Logging", boolText(o.Logging)},
        {"EmailLog", boolText(o.EmailLog)},
        {"CreateBackups", boolText(o.CreateBackups)},
        {"EmailOnlyErrors", boolText(o.EmailOnlyErrors)},
    };
    platform::IniFile ini = optionsFile(dataDirectory);
    ini.writeStrings(kOptions, values);
}

bool savecurrentsiterotation(const std::string& dataDirectory, const std::string& siteKey,
                             int position) {
    // The key becomes part of a file name, so a key that usableSiteKey rejects writes nothing and
    // returns false.
    if (!gallery::usableSiteKey(siteKey))
        return false;
    try {
        platform::IniFile ini(dataDirectory + siteKey + ".ini");
        ini.writeInteger("General", "CurrentRotationPosition", position);
        return true;
    } catch (const platform::LockTimeout&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace rotator
