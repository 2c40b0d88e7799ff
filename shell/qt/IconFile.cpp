/*
 * Encodes square images as one icon file in memory. Each image yields four entries, and each entry
 * is a complete bitmap with header, palette, colour rows and mask rows. The entries are built
 * first because the directory in front of them must state their lengths and offsets. All numbers
 * are little-endian.
 */
#include "shell/qt/IconFile.h"

#include <QColor>
#include <QDataStream>
#include <QIODevice>
#include <algorithm>

namespace updater::shell::qt {
namespace {

// Below this alpha a pixel counts as transparent where no alpha is stored.
constexpr int opaqueFrom = 128;

// The sixteen colours every display can show.
QList<QRgb> StandardSixteenColours() {
    // A 4-bit pixel stores a position in this list, and the palette is written in the same order.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// Bitmap rows are padded to whole 4-byte words: 48 pixels at 4 bits are 192 bits, so 24 bytes; 16
// pixels at 1 bit still take 4.
int RowBytes(int width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

struct Entry {
    int size = 0;
    int bitCount = 0;
    QByteArray data;  // BITMAPINFOHEADER, palette, colour rows, mask rows
};

// One image as an icon directory's entry: rows bottom-up, as bitmaps store them.
Entry MakeEntry(const QImage& source, int bitCount) {
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    const int size = argb.width();
    QImage indexed;
    if (bitCount <= 8) {
        // Transparent pixels carry black; the mask hides them.
        QImage opaque = argb.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (qAlpha(argb.pixel(x, y)) < opaqueFrom) opaque.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
        // At 4 bits the colours are matched to the fixed list; at 8 bits Qt picks the palette.
        // Dithering is avoided, as it would speckle small icons.
        indexed = bitCount == 4
                      ? opaque.convertToFormat(QImage::Format_Indexed8, StandardSixteenColours(),
                                               Qt::ThresholdDither | Qt::AvoidDither)
                      : opaque.convertToFormat(QImage::Format_Indexed8,
                                               Qt::ThresholdDither | Qt::AvoidDither);
    }
    const int colourRow = RowBytes(size, bitCount);
    const int maskRow = RowBytes(size, 1);
    const int paletteSize = bitCount <= 8 ? (1 << bitCount) : 0;

    Entry entry{size, bitCount, {}};
    QDataStream out(&entry.data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The height is doubled because the header covers colour and mask rows together. A 48-pixel
    // image at 4 bits states 96, and (24 + 8) * 48 = 1536 bytes of pixels.
    out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(bitCount)
        << quint32(0) << quint32((colourRow + maskRow) * size) << qint32(0) << qint32(0)
        << quint32(0) << quint32(0);
    // The palette must have its full length, since the pixels are expected right after it; unused
    // places become black.
    for (int i = 0; i < paletteSize; ++i) {
        const QRgb colour = i < indexed.colorCount() ? indexed.color(i) : qRgb(0, 0, 0);
        out << quint8(qBlue(colour)) << quint8(qGreen(colour)) << quint8(qRed(colour))
            << quint8(0);
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(colourRow, '\0');
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = argb.pixel(x, y);
            switch (bitCount) {
                case 4:
                    // Two pixels share a byte, the left one in the high half: x = 4 and x = 5 both
                    // go to row[2].
                    row[x / 2] = char(row[x / 2] | (indexed.pixelIndex(x, y) << (x % 2 ? 0 : 4)));
                    break;
                case 8:
                    row[x] = char(indexed.pixelIndex(x, y));
                    break;
                default: {
                    const int stride = bitCount / 8;
                    // With 24 bits only the mask can hide a pixel, so hidden ones are black; with
                    // 32 bits the colour stays beside its alpha.
                    const bool shown = bitCount == 32 || qAlpha(pixel) >= opaqueFrom;
                    row[x * stride] = char(shown ? qBlue(pixel) : 0);
                    row[x * stride + 1] = char(shown ? qGreen(pixel) : 0);
                    row[x * stride + 2] = char(shown ? qRed(pixel) : 0);
                    if (bitCount == 32) row[x * stride + 3] = char(qAlpha(pixel));
                }
            }
        }
        out.writeRawData(row.constData(), row.size());
    }
    // A set mask bit means transparent, highest bit first: x = 10 sets 0x20 in row[1].
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(maskRow, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(argb.pixel(x, y)) < opaqueFrom) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(row.constData(), row.size());
    }
    return entry;
}

}  // namespace

QByteArray IconFileBytes(const QList<QImage>& images) {
    QList<QImage> sorted = images;
    std::sort(sorted.begin(), sorted.end(),
              [](const QImage& a, const QImage& b) { return a.width() > b.width(); });
    QList<Entry> entries;
    for (const QImage& image : sorted) {
        for (const int bitCount : {4, 8, 24, 32}) {
            entries.append(MakeEntry(image, bitCount));
        }
    }
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(entries.size());
    // The data starts after the 6-byte header and 16 bytes per entry: three images give 12
    // entries, so 198.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const Entry& entry : entries) {
        // 256 pixels is written as 0.
        out << quint8(entry.size & 0xFF) << quint8(entry.size & 0xFF)
            << quint8(entry.bitCount == 4 ? 16 : 0) << quint8(0) << quint16(1)
            << quint16(entry.bitCount) << quint32(entry.data.size()) << offset;
        offset += quint32(entry.data.size());
    }
    // Must keep the directory's order, on which the offsets were summed.
    for (const Entry& entry : entries) {
        out.writeRawData(entry.data.constData(), entry.data.size());
    }
    return file;
}

}  // namespace updater::shell::qt
