#include "gallery/core/addimage.h"

#include "gallery/core/paths.h"
#include "gallery/core/thumbnails.h"
#include "imaging/jpeg.h"
#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace gallery {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 18> kSupported = {
    "JPE", "JPG", "JPEG", "GIF", "BMP",  "DIB", "RLE", "PCX", "WMF",
    "EMF", "JIF", "PNG",  "TIF", "TIFF", "TGA", "PBM", "PGM", "PPM"};
constexpr std::array<std::string_view, 4> kWebFormats = {"JPE", "JPG", "JPEG", "GIF"};
constexpr std::array<std::string_view, 3> kJpegFormats = {"JPE", "JPG", "JPEG"};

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

// The reader registered for the extension, whether or not it has a signature.
imaging::TFileFormatReader* readerOfExtension(const std::string& ext) {
    for (const auto& reader : imaging::FileFormatReaders())
        if (platform::upperAscii(reader->extension) == ext)
            return reader.get();
    return nullptr;
}

// Opens source for reading; the reason when it cannot be.
std::optional<std::string> openFailure(imaging::TRegularFile& file, const std::string& source) {
    errno = 0;
    if (file.openRegular(source) == imaging::TRegularFile::TOpened::Yes)
        return std::nullopt;
    return std::string(errno != 0 ? std::strerror(errno) : "it cannot be opened");
}

// Reads the header of source as the information query does, by the reader that the data's
// signature selects, else the reader of its extension. Nullopt when it reads; else the
// reader's reason, empty when no reader knows the data or the extension.
std::optional<std::string> headerFailure(const std::string& source) {
    imaging::PGraphicInit();
    imaging::TRegularFile file;
    if (auto failure = openFailure(file, source))
        return failure;
    const std::string ext = upperExtension(source);
    imaging::TFileFormatReader* reader = imaging::FindFileFormatReader(file, ext);
    if (!reader)
        reader = readerOfExtension(ext);
    if (!reader)
        return std::string();
    try {
        imaging::TGraphicInfo info;
        reader->GetInfo(file, 0, info);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Decodes the JPEG source small, as the thumbnails will. Nullopt when every part of it reads;
// else the reason, also for data that ends early or is broken.
std::optional<std::string> jpegFailure(const std::string& source) {
    imaging::PGraphicInit();
    imaging::TRegularFile file;
    if (auto failure = openFailure(file, source))
        return failure;
    try {
        imaging::TPixelGraphic image;
        image.SetWarningMode(0);
        imaging::decodeJpegScaled(file, 8, true, image);
        if (!image.GetDamage().empty())
            return image.GetDamage();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A file the library cannot read, for reason: damaged or of an unsupported kind when a reader
// gave its reason, else in a format without a reader.
bool refuseUnreadable(const std::string& source, const std::string& reason,
                      platform::Prompts& prompts) {
    if (reason.empty())
        return goOn(prompts, platform::MsgKind::Information, unreadableFormatMessage(source));
    return goOn(prompts, platform::MsgKind::Warning, unreadableImageMessage(source, reason));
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

    // Under a JPEG's name, data of another format is converted as that format's files are.
    const bool jpegName = hasExtension(target, kJpegFormats);
    const bool copy = checkHTMLsupportedformat(target) && !(jpegName && otherformatdata(source));
    const std::string destination = copy || jpegName ? target : changeextension(target, ".jpg");
    // The converted name may be the source itself (a.jpg added as a.bmp): never over itself.
    if (platform::sameFile(source, destination)) {
        prompts.captionedMessage(MsgKind::Error, kSameFolderCaption, kSameFolderMessage);
        return false;
    }

    // The image is read before anything is asked or replaced, so a file the library cannot
    // read, or reads only in part, leaves the folder as it was. A JPEG that is copied is
    // decoded small.
    imaging::TPixelGraphic image;
    if (!copy) {
        try {
            imaging::PGraphicInit();
            image.LoadFromFile(source);
        } catch (const imaging::EPGUnknownFileFormat& e) {
            // No signature fits: the reader of the extension says what is wrong, if any does.
            return refuseUnreadable(source, headerFailure(source).value_or(e.what()), prompts);
        } catch (const std::exception& e) {
            return refuseUnreadable(source, e.what(), prompts);
        }
        if (!image.GetDamage().empty())
            return refuseUnreadable(source, image.GetDamage(), prompts);
    } else if (jpegName) {
        if (const auto reason = jpegFailure(source))
            return refuseUnreadable(source, *reason, prompts);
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
            platform::copyFile(source, destination, platform::AtLink::ReplaceTarget);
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
