#pragma once
// Windows metafiles (WMF, with or without the placeable header) and enhanced metafiles (EMF):
// the readers registered for "wmf" and "emf". Our own code reads and checks the headers and
// every record, finds the size at 96 dots per inch and the palette; the drawing records are
// played by libwmf (WMF) and by libemf2svg with librsvg (EMF), on white, in the metaplay
// helper program (a child process with memory, CPU and time limits), and copied in through
// the canvas.

#include "imaging/registry.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

namespace imaging {

// What a metafile's headers and records say, and the bytes handed to the player.
struct TMetafileFacts {
    bool enhanced = false;
    // A WMF that carried its own placeable header.
    bool ownHeader = false;
    // Size in screen pixels at 96 dots per inch.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Up to 256 entries.
    std::vector<ColorRef> palette;
    // WMF: the placeable header and the metafile up to its end record. EMF: the records up to
    // the end record.
    QByteArray data;
};

// The default placeable header put in front of a bare WMF: a 100 x 50 picture at 96 units per
// inch (each side limited to 3..32767).
QByteArray DefaultPlaceableHeader(int width = 100, int height = 50);

// Loads and checks a metafile from the stream's position. A WMF without a placeable header
// (or with one that does not check out) is read through the default header. False when the
// data is not a metafile the player can be given.
bool LoadMetafile(QIODevice& stream, bool enhanced, TMetafileFacts& facts);

// The fast-decode fit into 130 x 130 with the proportions kept; sides at least 1.
QSize FastDecodeSize(std::int64_t width, std::int64_t height);
// The size a metafile is drawn at: its own, with the longer side at most maxMetafileSide and
// both sides at least 1.
inline constexpr int maxMetafileSide = 4096;
QSize DrawnMetafileSize(std::int64_t width, std::int64_t height);

// Plays a loaded metafile at size onto white, the whole drawing. Raises EPixelGraphic when the
// player fails, crashes, or runs over a limit, and the aborted message when stop (asked while
// waiting) returns true.
QImage PlayMetafile(const TMetafileFacts& facts, QSize size,
                    const std::function<bool()>& stop = {});

// The player process's limits.
struct TMetafileLimits {
    std::uint64_t addressSpace = std::uint64_t{1} << 30;
    int cpuSeconds = 10;
    int wallMilliseconds = 20000;
};
void SetMetafileLimits(const TMetafileLimits& limits);
TMetafileLimits GetMetafileLimits();

// Plays in this process instead of the helper (for the fuzz targets); nullptr goes back to the
// helper. The function has the signature of PlayMetafileData (metafileplayer.h).
using TMetafilePlayFunction = bool (*)(const std::uint8_t* data, std::size_t size, bool enhanced,
                                       int width, int height, std::uint32_t* pixels);
void PlayMetafilesInProcess(TMetafilePlayFunction play);

class tWMFFileFormatReader : public TFileFormatReader {
public:
    tWMFFileFormatReader();
    std::string ClassName() const override { return "tWMFFileFormatReader"; }
    // A standard metafile header (type 0 or 1, 9 words, a version, more than 18 words, some
    // objects) or the placeable key.
    bool IsFormat(const TFormatHeader& header) const override;
    // Index is not looked at. An unreadable metafile raises "Invalid Metafile".
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;

protected:
    tWMFFileFormatReader(std::string extension, std::string description, bool enhanced);

private:
    bool enhanced_;
};

class tEMFFileFormatReader : public tWMFFileFormatReader {
public:
    tEMFFileFormatReader();
    std::string ClassName() const override { return "tEMFFileFormatReader"; }
    // A header record (type 1) with the " EMF" signature at byte 40, whatever its length.
    bool IsFormat(const TFormatHeader& header) const override;
};

// Adds the WMF and EMF readers to the reader list (after the built-in formats and GIF).
void RegisterMetafileFormats();

} // namespace imaging
