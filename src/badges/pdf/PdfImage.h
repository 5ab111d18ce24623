#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

namespace lanyardo::pdf {

// Largest image the engine decodes or embeds; larger ones (and decompression
// bombs, which announce huge sizes) are refused before any pixel is decoded.
inline constexpr int kMaxImageSide = 10000;
inline constexpr qint64 kMaxImagePixels = 25'000'000;

// Throws lanyardo::Error when width x height is empty or over the limits.
void checkImageSize(qint64 width, qint64 height);

// An image XObject ready for any document: immutable, shared between
// documents (the prepared stream is made once per image).
struct PdfImage {
    int width = 0;
    int height = 0;
    QByteArray colorSpace = "DeviceRGB";
    int bitsPerComponent = 8;
    QByteArray filter = "FlateDecode";
    QByteArray decode;                        // optional /Decode array, e.g. "[1 0 1 0 1 0 1 0]"
    QByteArray data;                          // the stream's bytes, already encoded by `filter`
    std::shared_ptr<const PdfImage> softMask; // DeviceGray alpha, or none

    // Decodes a PNG (bounded); an alpha channel becomes a soft mask.
    static std::shared_ptr<const PdfImage> fromPng(const QByteArray& png);
    // A JPEG is passed through (DCTDecode); only its header is read.
    static std::shared_ptr<const PdfImage> fromJpeg(const QByteArray& jpeg);
    // Pixels already in memory.
    static std::shared_ptr<const PdfImage> fromImage(const QImage& image);
    // One bit per pixel, rows packed to whole bytes, 1 = white (DeviceGray).
    static std::shared_ptr<const PdfImage> fromBilevel(int width, int height, const QByteArray& packedRows);
};

// Decodes PNG or JPEG bytes into pixels, refusing oversized images before
// decoding. `format` is "png" or "jpg". Throws lanyardo::Error.
QImage decodeImageBounded(const QByteArray& bytes, const char* format, bool applyOrientation);

} // namespace lanyardo::pdf
