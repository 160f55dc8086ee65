#pragma once
// What both programs' main windows show of the sites: the list's entries, the site chosen in
// it, and the texts of the status panel.

#include "gallery/core/sitestore.h"

#include <string>
#include <vector>

namespace gallery {

// The display name of each key of the site list; "Error: " + key where the names fall short.
std::vector<std::string> siteListEntries(const SiteStore& store);

// Makes row (-1: none) the selection and reads the site chosen.
void chooseSite(SiteStore& store, int row);

// The texts of the status panel.
struct SiteStatus {
    std::string siteName;
    std::string location;
    std::string rotationCount;
    std::string autoRotate;
    std::string livePath;
    std::string currentRotation; // the next rotation to copy
    bool operator==(const SiteStatus&) const = default;

    // The texts in the panel's order, as above.
    std::vector<std::string> lines() const;
};

// All empty for a record without a SiteKey. Without rotations the count is "N/A" and the site
// does not rotate.
SiteStatus siteStatus(const TSiteRecord& site, bool useRotations = true);

} // namespace gallery
