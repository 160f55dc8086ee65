#pragma once
// Turnvale's own settings in section "Options" of options.ini, beside the gallery's keys, and
// the one key of the site store that Turnvale writes: the next rotation position of a site.

#include <string>

namespace rotator {

// Sender address used until the user enters one.
inline constexpr const char* kDefaultMailFrom = "turnvale@localhost";

struct TRotationOptions {
    std::string MailFrom = kDefaultMailFrom;
    std::string MailTo;
    std::string MailUserID;
    std::string MailPort = "25"; // converted only when connecting
    std::string MailHost;
    std::string LogFileName; // DataDirectory + "log.txt" when loaded without a value
    bool LogOnlyErrors = true;
    bool Logging = true;
    bool CreateBackups = false;
    bool EmailLog = false;
    bool EmailOnlyErrors = true;
};

// Reads the eleven keys from dataDirectory + "options.ini"; missing keys give the defaults.
// Never raises.
TRotationOptions loadRotationOptions(const std::string& dataDirectory);

// Writes the eleven keys in one rewrite; every other byte of the file stays as it was.
// Raises platform::IniError when the file cannot be replaced.
void saveRotationOptions(const std::string& dataDirectory, const TRotationOptions& options);

// Writes CurrentRotationPosition of the site's file and nothing else. False on failure;
// raises platform::LockTimeout when another program keeps the site files locked.
bool savecurrentsiterotation(const std::string& dataDirectory, const std::string& siteKey,
                             int position);

} // namespace rotator
