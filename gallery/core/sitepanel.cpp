/*
 * Turns a SiteStore's lists and current record into what the main window shows, and keeps the
 * selection tied to a site key rather than a row. chooseSite is the one path by which a row
 * becomes the selected site and its record is loaded, and rereadSites goes through it after
 * reloading the lists. The store overload of siteStatus wraps rotationCanGoOnline in a disk check
 * and passes it to the record overload, which asks rotationToCopy for the next rotation.
 */
#include "gallery/core/sitepanel.h"

#include "gallery/core/rotationlist.h"
#include "platform/inifile.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace gallery {

std::vector<std::string> siteListEntries(const SiteStore& store) {
    const auto& keys = store.siteList();
    const auto& names = store.siteNames();
    std::vector<std::string> entries;
    // Keys and names are paired by index: with 3 keys and 2 names the third entry is "Error: "
    // plus its key, and names beyond the keys are never shown.
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back(i < names.size() ? names[i] : "Error: " + keys[i]);
    return entries;
}

void chooseSite(SiteStore& store, int row) {
    store.setSelectedIndex(row);
    // The index is read back from the store instead of using row, and a site is loaded only when
    // it is 0 or more, so -1 loads nothing.
    if (store.selectedIndex() >= 0)
        store.loadsite(store.siteList()[std::size_t(store.selectedIndex())]);
}

void rereadSites(SiteStore& store) {
    const int selected = store.selectedIndex();
    // The key is taken before loadSiteList replaces the list, since the old index may name another
    // site afterwards.
    const std::string key = selected >= 0 ? store.siteList()[std::size_t(selected)] : "";
    store.loadSiteList();
    store.rebuildSiteNameList();
    const auto& keys = store.siteList();
    const auto found = std::find(keys.begin(), keys.end(), key);
    // An empty key or one no longer listed gives -1, which clears the selection.
    chooseSite(store, key.empty() || found == keys.end() ? -1 : int(found - keys.begin()));
}

int rotationToCopy(const TSiteRecord& site, const std::function<bool(int n)>& canGoOnline) {
    // A damaged count must not make the search probe the disk for hours.
    const int count = std::min<int>(site.RotationCount, kMaxRotations);
    int start = site.CurrentRotationPosition;
    // A position outside 1..count, such as 0 or 7 with 5 rotations, starts the search at 1.
    if (start < 1 || start > count)
        start = 1;
    int n = start;
    // With count 3 and start 2 the probes are 2, 3, 1; back at 2 the loop stops. Without
    // canGoOnline the first probe, start itself, is returned.
    do {
        if (!canGoOnline || canGoOnline(n))
            return n;
        n = n >= count ? 1 : n + 1;
    } while (n != start);
    return 0;
}

bool rotationCanGoOnline(const std::string& dataDirectory, const TSiteRecord& site, int n) {
    if (!usableSiteKey(site.SiteKey) || site.BaseHTMLName.empty())
        return false;
    // Any exception from reading the site's ini or finding the folder counts as not able to go
    // online.
    try {
        const platform::IniFile ini(dataDirectory + site.SiteKey + ".ini");
        const std::string folder = rotationFolder(ini, site.Path, n, true, dataDirectory);
        std::error_code ec;
        // The folder must be absolute and hold the site's first page as a regular file before its
        // stored status is checked.
        return !folder.empty() && folder.front() == '/' &&
               std::filesystem::is_regular_file(folder + site.BaseHTMLName, ec) &&
               rotationBuilt(storedRotationStatus(ini, n), folder, dataDirectory).built();
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> SiteStatus::lines() const {
    return {siteName, location, rotationCount, autoRotate, livePath, currentRotation};
}

SiteStatus siteStatus(const SiteStore& store, bool useRotations) {
    const TSiteRecord& site = store.current();
    // The lambda holds the store and the record by reference, so it is used only within this call.
    return siteStatus(site, useRotations, [&](int n) {
        return rotationCanGoOnline(store.DataDirectory(), site, n);
    });
}

SiteStatus siteStatus(const TSiteRecord& site, bool useRotations,
                      const std::function<bool(int n)>& canGoOnline) {
    SiteStatus status;
    // A record without a key keeps every text empty.
    if (site.SiteKey.empty())
        return status;
    status.siteName = site.Name;
    status.location = site.Path;
    status.rotationCount = useRotations ? std::to_string(site.RotationCount) : "N/A";
    if (site.AutoRotate && useRotations) {
        status.autoRotate = "Yes";
        status.livePath = site.LivePath;
        const int next = rotationToCopy(site, canGoOnline);
        status.currentRotation = next > 0 ? std::to_string(next) : "None";
    } else {
        status.autoRotate = "No";
    }
    return status;
}

} // namespace gallery
