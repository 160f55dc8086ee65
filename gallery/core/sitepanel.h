#pragma once
// What both programs' main windows show of the sites: the list's entries, the site chosen in
// it, and the texts of the status panel.

#include "gallery/core/sitestore.h"

#include <functional>
#include <string>
#include <vector>

namespace gallery {

// The display name of each key of the site list; "Error: " + key where the names fall short.
std::vector<std::string> siteListEntries(const SiteStore& store);

// Makes row (-1: none) the selection and reads the site chosen.
void chooseSite(SiteStore& store, int row);

// Reads the site list, the display names and the chosen site again, as another program may
// have changed them; the same key stays chosen while it is listed.
void rereadSites(SiteStore& store);

// The rotation the rotation tool copies next: the first, from CurrentRotationPosition on (1
// when that is out of range) and round, that can go online; 0 when none can.
int rotationToCopy(const TSiteRecord& site, const std::function<bool(int n)>& canGoOnline);

// Whether rotation n of the site can go online: its folder holds the site's first page and it
// is built (rotationBuilt).
bool rotationCanGoOnline(const std::string& dataDirectory, const TSiteRecord& site, int n);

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
// does not rotate. The next rotation to copy is the one rotationToCopy finds ("None" when
// there is none); without canGoOnline every rotation can.
SiteStatus siteStatus(const TSiteRecord& site, bool useRotations = true,
                      const std::function<bool(int n)>& canGoOnline = {});
// The same for the store's current site, its rotations looked at on disk.
SiteStatus siteStatus(const SiteStore& store, bool useRotations = true);

} // namespace gallery
