/*
 * Converts images into PdfImage values ready to embed. Decoded raster images are split into colour
 * samples and an optional alpha soft mask, then Flate-compressed; bilevel rows are compressed as
 * one bit per pixel; JPEG files pass through unchanged under DCTDecode once their headers have
 * been parsed. Every path checks the dimensions against kMaxImageSide and kMaxImagePixels.
 */
#include "PdfImage.h"

#include "Deflate.h"
#include "Error.h"

#include <QBuffer>
#include <QImageReader>

namespace lanyardo::pdf {

void checkImageSize(qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        throw Error(QStringLiteral("image has no pixels"));
    // The product is taken in 64 bits so two large sides cannot overflow before the pixel limit is
    // tested.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        throw Error(QStringLiteral("image too large (%1 x %2 pixels)").arg(width).arg(height));
}

QImage decodeImageBounded(const QByteArray& bytes, const char* format, bool applyOrientation)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Qt's reader knows JPEG as jpeg, so jpg is renamed; deciding by content is switched off so
    // only the named format is tried.
    QImageReader reader(&buffer, qstrcmp(format, "jpg") == 0 ? QByteArray("jpeg") : QByteArray(format));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(applyOrientation);
    // Reads only the header size, so an oversized image is rejected before the full decode
    // allocates its pixels.
    const QSize size = reader.size();
    if (!size.isValid())
        throw Error(QStringLiteral("not a readable %1 image: %2").arg(QLatin1StringView(format), reader.errorString()));
    checkImageSize(size.width(), size.height());
    QImage image;
    if (!reader.read(&image))
        throw Error(QStringLiteral("cannot decode %1 image: %2").arg(QLatin1StringView(format), reader.errorString()));
    return image;
}

std::shared_ptr<const PdfImage> PdfImage::fromPng(const QByteArray& png)
{
    return fromImage(decodeImageBounded(png, "png", false));
}

std::shared_ptr<const PdfImage> PdfImage::fromImage(const QImage& source)
{
    checkImageSize(source.width(), source.height());
    const bool alpha = source.hasAlphaChannel();
    // Converting to byte-ordered RGB888 or RGBA8888 fixes the channel order, so p[0] to p[2] are
    // red, green and blue and p[3] is alpha.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int width = image.width(), height = image.height();
    const int channels = alpha ? 4 : 3;

    bool gray = true;
    bool opaque = true;
    // One pass finds whether every pixel has equal channels and whether every alpha is 255; it
    // stops after the first row where both answers have become no.
    for (int y = 0; y < height && (gray || opaque); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + x * channels;
            if (p[0] != p[1] || p[1] != p[2])
                gray = false;
            if (alpha && p[3] != 255)
                opaque = false;
        }
    }
    // A gray image stores one byte per pixel: 100 by 50 pixels need 5000 bytes instead of 15000.
    const int colorChannels = gray ? 1 : 3;
    QByteArray color(qsizetype(width) * height * colorChannels, Qt::Uninitialized);
    QByteArray mask;
    // An alpha channel that is 255 everywhere gets no soft mask.
    if (alpha && !opaque)
        mask.resize(qsizetype(width) * height);
    char* out = color.data();
    char* maskOut = mask.data();
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + x * channels;
            if (gray) {
                *out++ = char(p[0]);
            } else {
                *out++ = char(p[0]);
                *out++ = char(p[1]);
                *out++ = char(p[2]);
            }
            if (!mask.isEmpty())
                *maskOut++ = char(p[3]);
        }
    }

    auto result = std::make_shared<PdfImage>();
    result->width = width;
    result->height = height;
    result->colorSpace = gray ? "DeviceGray" : "DeviceRGB";
    result->data = deflate(color);
    if (!mask.isEmpty()) {
        auto softMask = std::make_shared<PdfImage>();
        softMask->width = width;
        softMask->height = height;
        softMask->colorSpace = "DeviceGray";
        softMask->data = deflate(mask);
        result->softMask = std::move(softMask);
    }
    return result;
}

std::shared_ptr<const PdfImage> PdfImage::fromBilevel(int width, int height, const QByteArray& packedRows)
{
    checkImageSize(width, height);
    auto result = std::make_shared<PdfImage>();
    result->width = width;
    result->height = height;
    result->colorSpace = "DeviceGray";
    result->bitsPerComponent = 1;
    result->data = deflate(packedRows, 1); // long runs: the fastest level compresses them as well
    return result;
}

std::shared_ptr<const PdfImage> PdfImage::fromJpeg(const QByteArray& jpeg)
{
    const auto* d = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    // A JPEG must start with the SOI marker FF D8.
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        throw Error(QStringLiteral("SOI not found in JPEG"));
    qsizetype pos = 2;
    bool adobe = false;
    while (pos + 4 <= n) {
        if (d[pos] != 0xFF)
            throw Error(QStringLiteral("damaged JPEG marker"));
        const uchar marker = d[pos + 1];
        // Fill bytes of FF may precede a marker; skipping one keeps pos on an FF.
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        // TEM and the restart markers RST0 to RST7 stand alone without a length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (pos + 2 > n)
            break;
        // The length counts its own two bytes: FF E0 00 10 gives 16, so the next marker starts 16
        // bytes after pos.
        const int length = (d[pos] << 8) | d[pos + 1];
        if (length < 2 || pos + length > n)
            throw Error(QStringLiteral("damaged JPEG segment"));
        if (marker == 0xEE && length >= 7 && memcmp(d + pos + 2, "Adobe", 5) == 0)
            adobe = true;
        // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) fall in this range
        // but are not frame headers.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (length < 8)
                throw Error(QStringLiteral("damaged JPEG frame header"));
            // After the length come the sample precision, then height and width as big-endian
            // 16-bit values, then the component count.
            const int bits = d[pos + 2];
            const int height = (d[pos + 3] << 8) | d[pos + 4];
            const int width = (d[pos + 5] << 8) | d[pos + 6];
            const int components = d[pos + 7];
            checkImageSize(width, height);
            if (bits != 8)
                throw Error(QStringLiteral("unsupported JPEG with %1 bits per component").arg(bits));
            auto result = std::make_shared<PdfImage>();
            result->width = width;
            result->height = height;
            result->bitsPerComponent = 8;
            result->filter = "DCTDecode";
            switch (components) {
            case 1:
                result->colorSpace = "DeviceGray";
                break;
            case 3:
                result->colorSpace = "DeviceRGB";
                break;
            case 4:
                result->colorSpace = "DeviceCMYK";
                // Adobe's CMYK JPEGs store inverted values.
                if (adobe)
                    result->decode = "[1 0 1 0 1 0 1 0]";
                break;
            default:
                throw Error(QStringLiteral("unsupported JPEG with %1 colour components").arg(components));
            }
            // The JPEG bytes are stored as they are, for DCTDecode to decode when the PDF is read.
            result->data = jpeg;
            return result;
        }
        // Reaching the scan or the end of the image before any frame header ends the search and
        // leads to the error below.
        if (marker == 0xDA || marker == 0xD9)
            break; // scan before any frame header
        pos += length;
    }
    throw Error(QStringLiteral("no frame header in JPEG"));
}

} // namespace lanyardo::pdf
