#pragma once
// Shared by the codec tests: a fixture that reads bytes with one reader, a recorder of progress
// events, byte helpers for hand-made files, and Debian's image tools as oracles (run a tool on
// bytes, and read the binary PBM, PGM or PPM it writes without our own reader).

#include "imaging/registry.h"

#include <QBuffer>
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace imaging {

// A test of one reader, with the library started and its options at their defaults.
template <class Reader, class Error> class CodecTest : public testing::Test {
protected:
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
    }
    void TearDown() override { PGResetOptions(); }

    void read(TPixelGraphic& image, const QByteArray& bytes, int index = 0) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.ReadFromStream(buffer, image, index);
    }

    // The reader's message, "other: " and the message of another library error, or "" when it
    // reads.
    std::string failure(const QByteArray& bytes, int index = 0) {
        TPixelGraphic image;
        try {
            read(image, bytes, index);
        } catch (const Error& e) {
            return e.what();
        } catch (const EPixelGraphic& e) {
            return std::string("other: ") + e.what();
        }
        return "";
    }

    // The same for the reader's information from the header alone.
    std::string infoFailure(const QByteArray& bytes, int index = 0) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        try {
            reader.GetInfo(buffer, index, info);
        } catch (const Error& e) {
            return e.what();
        } catch (const EPixelGraphic& e) {
            return std::string("other: ") + e.what();
        }
        return "";
    }

    Reader reader;
};

// Records an image's progress events; with abort, every step asks to stop.
struct ProgressLog {
    explicit ProgressLog(TPixelGraphic& image, bool abort = false) {
        image.OnProgressBegin = [this](void* sender) {
            ++begins;
            senders.push_back(sender);
        };
        image.OnProgressEnd = [this](void* sender) {
            ++ends;
            senders.push_back(sender);
        };
        image.OnProgress = [this, abort](void* sender, int position, bool& stop, int total) {
            senders.push_back(sender);
            positions.push_back(position);
            totals.push_back(total);
            stop = abort;
        };
    }
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;

    // Every event came from sender.
    bool allFrom(const void* sender) const {
        return std::all_of(senders.begin(), senders.end(),
                           [sender](const void* s) { return s == sender; });
    }

    int begins = 0;
    int ends = 0;
    std::vector<void*> senders;
    std::vector<int> positions;
    std::vector<int> totals;
};

inline void appendLe16(QByteArray& b, int v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

inline QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

} // namespace imaging

namespace imaging::oracle {

// The tool's standard output for input on its standard input; a test failure when it cannot run
// or fails.
inline QByteArray run(const QString& program, const QStringList& args,
                      const QByteArray& input = {}) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        ADD_FAILURE() << program.toStdString()
                      << " not found: install netpbm and imagemagick (scripts/setup.sh)";
        return {};
    }
    QProcess process;
    process.start(path, args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// A picture as raw samples: red, green, blue in 0..maximum, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    int maximum = 255;
    std::vector<ColorRef> pixels;

    bool operator==(const Picture&) const = default;
};

// A binary PBM, PGM or PPM (maximum up to 255); black-and-white as 0 and maximum 1.
inline Picture parse(const QByteArray& data) {
    Picture p;
    qsizetype at = 2;
    auto number = [&] {
        while (at < data.size() &&
               (std::isspace(static_cast<unsigned char>(data[at])) || data[at] == '#')) {
            if (data[at] == '#')
                while (at < data.size() && data[at] != '\n')
                    ++at;
            else
                ++at;
        }
        int v = 0;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])))
            v = v * 10 + (data[at++] - '0');
        return v;
    };
    if (data.size() < 2 || data[0] != 'P' || data[1] < '4' || data[1] > '6') {
        ADD_FAILURE() << "not a binary PNM";
        return p;
    }
    const char type = data[1];
    p.width = number();
    p.height = number();
    p.maximum = type == '4' ? 1 : number();
    ++at;
    auto byte = [&](qsizetype i) {
        return i < data.size() ? static_cast<std::uint8_t>(data[i]) : std::uint8_t{0};
    };
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (type == '4') {
                const qsizetype row = at + static_cast<qsizetype>(y) * ((p.width + 7) / 8);
                const int white = ((byte(row + x / 8) >> (7 - x % 8)) & 1) ? 0 : 1;
                p.pixels.push_back(rgb(white, white, white));
            } else if (type == '5') {
                const std::uint8_t g = byte(at + static_cast<qsizetype>(y) * p.width + x);
                p.pixels.push_back(rgb(g, g, g));
            } else {
                const qsizetype i = at + (static_cast<qsizetype>(y) * p.width + x) * 3;
                p.pixels.push_back(rgb(byte(i), byte(i + 1), byte(i + 2)));
            }
        }
    return p;
}

// What a tool decodes, as binary PNM at the tool's own maximum.
inline Picture decode(const QString& program, const QStringList& args, const QByteArray& file) {
    return parse(run(program, args, file));
}

// What Pillow (Debian's python3-pil) decodes, as colours with any alpha dropped.
inline Picture pillowDecode(const QByteArray& file) {
    return decode("/usr/bin/python3",
                  {"-c", "import io, sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('RGB')\n"
                         "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())"},
                  file);
}

// An image's colours, top row first, at maximum 255.
inline Picture pictureOf(const TPixelGraphic& image) {
    Picture p;
    p.width = image.GetWidth();
    p.height = image.GetHeight();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(image.GetPixelColor(x, y));
    return p;
}

// A colour picture with gradients and edges, odd-sized, as binary PPM.
inline QByteArray samplePpm(int width, int height) {
    QByteArray ppm =
        "P6\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            ppm.append(static_cast<char>(x * 255 / (width - 1)));
            ppm.append(static_cast<char>(y * 255 / (height - 1)));
            ppm.append(static_cast<char>((x + y) % 3 == 0 ? 255 : (x * y) & 0xFF));
        }
    return ppm;
}

} // namespace imaging::oracle
