#pragma once
// Adding one image to a rotation folder: formats browsers show are copied as they are, every
// other image the editor takes is converted to a progressive JPEG. The site editor's drops
// and the add-images dialog both add through addimage.

#include "platform/prompts.h"

#include <string>
#include <string_view>

namespace gallery {

// Images the editor takes: JPE, JPG, JPEG, GIF, BMP, DIB, RLE, PCX, WMF, EMF, JIF, PNG, TIF,
// TIFF, TGA, PBM, PGM, PPM; the extension is matched exactly, letter case ignored.
bool checksupportedformat(std::string_view file);
// Formats browsers show, which are copied unchanged: JPE, JPG, JPEG, GIF.
bool checkHTMLsupportedformat(std::string_view file);

inline constexpr const char* kSameFolderMessage =
    "The destination folder is the same as the source!";
inline constexpr const char* kSameFolderCaption = "DropSource Demo";

std::string unsupportedFormatMessage(const std::string& source);
std::string unreadableFormatMessage(const std::string& source);
std::string unreadableImageMessage(const std::string& source, const std::string& reason);
std::string overwriteQuestion(const std::string& target);
std::string addCopyError(const std::string& source);

// Adds source as target. A web format is copied; any other image is converted to JPEG at
// quality under target's name with ".jpg", and the question about an existing file concerns
// that name. Data of another format under a JPEG's name is converted under that name; a JPEG
// whose data ends early or is broken is refused as an unreadable file is. An existing target is
// replaced only once the new file is complete. True means go on with the next file: also after an
// OK to a message, or No to the overwrite question; false after Cancel and when source and target
// are the same file.
bool addimage(const std::string& source, const std::string& target, int quality,
              platform::Prompts& prompts);

} // namespace gallery
