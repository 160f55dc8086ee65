#pragma once
// Windows metafiles (WMF, with or without the placeable header) and enhanced metafiles (EMF):
// the readers registered for "wmf" and "emf". Our own code reads and checks the headers and
// every record, finds the size at 96 dots per inch and the palette; the drawing records are
// played by libwmf (WMF) and by libemf2svg with librsvg (EMF), on white, and copied in through
// the canvas.

#include "imaging/registry.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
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
    // WMF: the picture's frame in points (the player's device units).
    double frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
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

// Plays a loaded metafile at size onto white. Raises EPixelGraphic when the player fails.
QImage PlayMetafile(const TMetafileFacts& facts, QSize size);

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
    // A header record (type 1) of at most 108 bytes.
    bool IsFormat(const TFormatHeader& header) const override;
};

// Adds the WMF and EMF readers to the reader list (after the built-in formats and GIF).
void RegisterMetafileFormats();

} // namespace imaging
