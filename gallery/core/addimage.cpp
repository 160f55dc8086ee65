#include "gallery/core/addimage.h"

#include "gallery/core/paths.h"
#include "gallery/core/thumbnails.h"
#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace gallery {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 18> kSupported = {
    "JPE", "JPG", "JPEG", "GIF", "BMP",  "DIB", "RLE", "PCX", "WMF",
    "EMF", "JIF", "PNG",  "TIF", "TIFF", "TGA", "PBM", "PGM", "PPM"};
constexpr std::array<std::string_view, 4> kWebFormats = {"JPE", "JPG", "JPEG", "GIF"};

// The upper-cased extension of the file name, without its dot; "" when there is none.
std::string upperExtension(std::string_view file) {
    const std::string name = fs::path(std::string(file)).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return platform::upperAscii(name.substr(dot + 1));
}

template <size_t N>
bool hasExtension(std::string_view file, const std::array<std::string_view, N>& set) {
    const std::string ext = upperExtension(file);
    return !ext.empty() && std::find(set.begin(), set.end(), ext) != set.end();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// OK/Cancel: true (go on) for OK.
bool goOn(platform::Prompts& prompts, platform::MsgKind kind, const std::string& text) {
    return prompts.ask(kind, text, platform::Buttons::OkCancel, platform::Answer::Ok) ==
           platform::Answer::Ok;
}

} // namespace

bool checksupportedformat(std::string_view file) {
    return hasExtension(file, kSupported);
}

bool checkHTMLsupportedformat(std::string_view file) {
    return hasExtension(file, kWebFormats);
}

std::string unsupportedFormatMessage(const std::string& source) {
    return "The file, " + source + ", is not a supported image format";
}

std::string unreadableFormatMessage(const std::string& source) {
    return "The file, " + source + ", is in an image format that Galvora Pro cannot read yet";
}

std::string unreadableImageMessage(const std::string& source, const std::string& reason) {
    return "The file, " + source + ", could not be read as an image: " + reason;
}

std::string overwriteQuestion(const std::string& target) {
    return "A file by the name of " + target +
           " already exists.  Are you sure you want to overwrite it?";
}

std::string addCopyError(const std::string& source) {
    return "Error encountered copying the file, " + source +
           "!  You may be out of disk space or do not have write access to the folder you "
           "are copying to";
}

bool addimage(const std::string& source, const std::string& target, int quality,
              platform::Prompts& prompts) {
    using platform::MsgKind;
    if (!checksupportedformat(source))
        return goOn(prompts, MsgKind::Information, unsupportedFormatMessage(source));
    if (platform::sameFile(source, target)) {
        prompts.captionedMessage(MsgKind::Error, kSameFolderCaption, kSameFolderMessage);
        return false;
    }

    const bool copy = checkHTMLsupportedformat(target);
    const std::string destination = copy ? target : changeextension(target, ".jpg");
    // The converted name may be the source itself (a.jpg added as a.bmp): never over itself.
    if (platform::sameFile(source, destination)) {
        prompts.captionedMessage(MsgKind::Error, kSameFolderCaption, kSameFolderMessage);
        return false;
    }

    // The image is read before anything is asked or replaced, so a file the library cannot
    // read leaves the folder as it was.
    imaging::TPixelGraphic image;
    if (!copy) {
        try {
            imaging::PGraphicInit();
            image.LoadFromFile(source);
        } catch (const imaging::EPGUnknownFileFormat&) {
            return goOn(prompts, MsgKind::Information, unreadableFormatMessage(source));
        } catch (const std::exception& e) {
            return goOn(prompts, MsgKind::Warning, unreadableImageMessage(source, e.what()));
        }
    }

    if (exists(destination)) {
        const platform::Answer answer =
            prompts.ask(MsgKind::Question, overwriteQuestion(destination),
                        platform::Buttons::YesNoCancel, platform::Answer::No);
        if (answer == platform::Answer::No)
            return true;
        if (answer != platform::Answer::Yes)
            return false;
    }

    bool written = false;
    try {
        if (copy) {
            platform::copyFileAtomic(source, destination);
            written = true;
        } else {
            written = savetojpeg(image, destination, true, quality);
        }
    } catch (const std::exception&) {
        written = false;
    }
    return written || goOn(prompts, MsgKind::Warning, addCopyError(source));
}

} // namespace gallery
