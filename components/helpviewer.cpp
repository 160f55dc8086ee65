#include "components/helpviewer.h"

#include "components/urilist.h"
#include "platform/help.h"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace components {

bool openUrlWithDesktop(const std::string& url) {
    // Parsed from its bytes: a percent-encoded byte that is not UTF-8 stays as it is.
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
}

std::string browserNotStartedMessage(const std::string& page) {
    return "Could not start the web browser or the program that shows " + page +
           ".  Please open it yourself.";
}

bool openLocalPage(const std::string& page, const std::function<bool(const std::string& url)>& open,
                   platform::Prompts& prompts, const std::string& anchor) {
    std::string url = fileUri(page).toStdString();
    if (!anchor.empty())
        url += "#" + anchor;
    if (open(url))
        return true;
    prompts.warning(browserNotStartedMessage(page));
    return false;
}

void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts) {
    const std::string page = platform::helpPage(dataDirectory);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        prompts.information("Help is not installed: " + page);
        return;
    }
    openLocalPage(page, openUrlWithDesktop, prompts, platform::helpAnchor(context));
}

} // namespace components
