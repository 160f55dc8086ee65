/*
 * Keeps the table from extension to loader, which registrations fill and LoadGraphic reads. Both
 * sides turn their text into a key through ExtractFileExtNoDot, so they match alike.
 */
#include "imaging/graphic.h"

#include "imaging/registry.h"

#include <map>
#include <utility>

namespace imaging {
namespace {

// Filled at static initialisation, read-only afterwards.
std::map<std::string, TGraphicLoader>& graphicClasses() {
    // This is a function-local static, so other units' static registrations find it built whatever
    // order they run in.
    static std::map<std::string, TGraphicLoader> classes;
    return classes;
}

} // namespace

void RegisterGraphicClass(const std::string& extension, TGraphicLoader loader) {
    // The leading dot makes a bare extension extract like a file name; registering again replaces
    // the loader.
    graphicClasses()[ExtractFileExtNoDot("." + extension)] = std::move(loader);
}

std::unique_ptr<TGraphic> LoadGraphic(const std::string& fileName,
                                      const std::function<bool()>& aborted) {
    const auto& classes = graphicClasses();
    const auto found = classes.find(ExtractFileExtNoDot(fileName));
    if (found == classes.end())
        return nullptr;
    return found->second(fileName, aborted);
}

} // namespace imaging
