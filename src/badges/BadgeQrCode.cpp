/*
 * Turns text into a QR module grid and renders that grid as a 512-pixel square in three forms: a
 * QImage, PNG bytes written from that image, and a packed one-bit image for the PDF writer. Each
 * rendering maps pixels to modules through moduleOf, so all three show the same pixels. The grid
 * is encoded once by encodeQrCode and then handed to the others.
 */
#include "BadgeQrCode.h"

#include "Error.h"
#include "pdf/PdfImage.h"

#include <QBuffer>
#include <QImageWriter>

#include <qrcodegen/qrcodegen.hpp>

namespace lanyardo {

QrModules encodeQrCode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        // makeSegments chooses segment modes for the UTF-8 bytes. The mask argument -1 lets the
        // library pick the mask.
        const std::vector<qrcodegen::QrSegment> segments = qrcodegen::QrSegment::makeSegments(utf8.constData());
        // boostEcl off: the level stays M even when a higher one would fit.
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                              qrcodegen::QrCode::MAX_VERSION, -1, false);
        QrModules modules;
        modules.size = code.getSize();
        // Row-major storage, index y * size + x, which matches QrModules::at.
        modules.dark.resize(size_t(modules.size) * size_t(modules.size));
        for (int y = 0; y < modules.size; ++y) {
            for (int x = 0; x < modules.size; ++x)
                modules.dark[size_t(y) * size_t(modules.size) + size_t(x)] = code.getModule(x, y);
        }
        return modules;
    } catch (const qrcodegen::data_too_long&) {
        throw Error(
            QStringLiteral("Failed to create the QR code: the profile link (%1 bytes) is too long for a QR code "
                           "at error correction level M")
                .arg(utf8.size()));
    }
}

namespace {

int moduleOf(int pixel, int modules)
{
    // Scales a pixel index to a module index, rounded down. With 25 modules, pixel 20 gives 500 /
    // 512 = 0 and pixel 511 gives 12775 / 512 = 24. The product is computed in 64 bits.
    return int((qint64(pixel) * modules) / kQrPixels);
}

} // namespace

QImage qrCodeImage(const QrModules& modules)
{
    QImage image(kQrPixels, kQrPixels, QImage::Format_RGB32);
    for (int y = 0; y < kQrPixels; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The module row depends only on y, so it is computed once per scan line.
        const int my = moduleOf(y, modules.size);
        for (int x = 0; x < kQrPixels; ++x)
            line[x] = modules.at(moduleOf(x, modules.size), my) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
    return image;
}

QByteArray qrCodePng(const QrModules& modules)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(qrCodeImage(modules)))
        throw Error(QStringLiteral("Failed to encode the QR code image: ") + writer.errorString());
    return bytes;
}

std::shared_ptr<const pdf::PdfImage> qrCodePdfImage(const QrModules& modules)
{
    // 512 one-bit pixels make 64 bytes per row, which needs kQrPixels to stay a multiple of 8.
    constexpr int rowBytes = kQrPixels / 8;
    // Rows of the image repeat for every pixel row of a module row: build each
    // distinct row once.
    QByteArray packed(qsizetype(rowBytes) * kQrPixels, Qt::Uninitialized);
    int columnModule[kQrPixels];
    for (int x = 0; x < kQrPixels; ++x)
        columnModule[x] = moduleOf(x, modules.size);
    int previousModuleRow = -1;
    for (int y = 0; y < kQrPixels; ++y) {
        char* row = packed.data() + qsizetype(y) * rowBytes;
        const int my = moduleOf(y, modules.size);
        if (my == previousModuleRow) {
            // A pixel row in the same module row as the one above has identical bits, so it is
            // copied instead of rebuilt.
            memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        previousModuleRow = my;
        for (int byte = 0; byte < rowBytes; ++byte) {
            unsigned bits = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const bool light = !modules.at(columnModule[byte * 8 + bit], my);
                // Bits fill from the most significant end, so the leftmost pixel of each byte is
                // bit 7. A set bit marks a light module.
                bits = (bits << 1) | (light ? 1u : 0u);
            }
            row[byte] = char(bits);
        }
    }
    return pdf::PdfImage::fromBilevel(kQrPixels, kQrPixels, packed);
}

} // namespace lanyardo
