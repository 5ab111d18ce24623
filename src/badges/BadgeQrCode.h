#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace lanyardo {

namespace pdf {
struct PdfImage;
}

// A QR Code symbol (ISO/IEC 18004) of the profile link: error correction
// level M (never raised), the smallest version that holds the text, the mask
// of lowest penalty, no quiet zone.
struct QrModules {
    int size = 0;           // modules on a side
    std::vector<bool> dark; // row by row
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};

// Throws lanyardo::Error when the text is too long for any version at level M.
QrModules encodeQrCode(const QString& text);

inline constexpr int kQrPixels = 512;

// The 512-pixel square image: pixel (x, y) takes the module (x * n / 512,
// y * n / 512), rounded down; dark black, light white, fully opaque.
QImage qrCodeImage(const QrModules& modules);
QByteArray qrCodePng(const QrModules& modules);

// The same pixels for a document, one bit per pixel (identical in colour and
// black-and-white mode: every pixel is already pure black or white).
std::shared_ptr<const pdf::PdfImage> qrCodePdfImage(const QrModules& modules);

} // namespace lanyardo
