#include "components/helpviewer.h"

#include "platform/help.h"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace components {

void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts) {
    const std::string page = platform::helpPage(dataDirectory);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        prompts.information("Help is not installed: " + page);
        return;
    }
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page));
    if (const std::string anchor = platform::helpAnchor(context); !anchor.empty())
        url.setFragment(QString::fromStdString(anchor));
    QDesktopServices::openUrl(url);
}

} // namespace components
