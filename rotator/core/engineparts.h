#pragma once
// Small helpers the rotation engine's files share. Not for use outside them.

#include <exception>
#include <string>

namespace rotator::engineparts {

inline bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

// The system's text at the end of a file error ("Cannot write x: No space left on device").
inline std::string causeOf(const std::exception& e) {
    const std::string what = e.what();
    const size_t colon = what.rfind(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

} // namespace rotator::engineparts
