/*
 * Builds the guide's page path and a context's anchor; for example, context 25 gives "context-25".
 */
#include "platform/help.h"

namespace platform {

std::string helpPage(const std::string& dataDirectory) {
    return dataDirectory + "help/index.html";
}

std::string helpAnchor(int context) {
    return context == 0 ? std::string() : "context-" + std::to_string(context);
}

} // namespace platform
