#include "gallery/core/sitepanel.h"

#include <cstddef>

namespace gallery {

std::vector<std::string> siteListEntries(const SiteStore& store) {
    const auto& keys = store.siteList();
    const auto& names = store.siteNames();
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back(i < names.size() ? names[i] : "Error: " + keys[i]);
    return entries;
}

void chooseSite(SiteStore& store, int row) {
    store.setSelectedIndex(row);
    if (store.selectedIndex() >= 0)
        store.loadsite(store.siteList()[std::size_t(store.selectedIndex())]);
}

std::vector<std::string> SiteStatus::lines() const {
    return {siteName, location, rotationCount, autoRotate, livePath, currentRotation};
}

SiteStatus siteStatus(const TSiteRecord& site, bool useRotations) {
    SiteStatus status;
    if (site.SiteKey.empty())
        return status;
    status.siteName = site.Name;
    status.location = site.Path;
    status.rotationCount = useRotations ? std::to_string(site.RotationCount) : "N/A";
    if (site.AutoRotate && useRotations) {
        status.autoRotate = "Yes";
        status.livePath = site.LivePath;
        status.currentRotation = std::to_string(site.CurrentRotationPosition);
    } else {
        status.autoRotate = "No";
    }
    return status;
}

} // namespace gallery
