/*
 * Renders the sandbox's placeholder media in memory: portraits, company logos, event images and
 * logos, and a platform logo, each painted with QPainter and encoded to PNG or JPEG, plus a fixed
 * SVG text and a GIF assembled byte by byte. Every numbered image seeds its own QRandomGenerator
 * with the number plus an offset per kind, so a given number returns the same bytes on each call.
 * Changing the order of random draws in a function changes every image it produces.
 */
#include "SandboxPlatformImages.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <cstdlib>
#include <vector>

namespace lanyardo::sandbox {

namespace {

// Any format other than "jpg" or "jpeg" is written as PNG.
QByteArray encode(const QImage& image, QByteArrayView format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool jpeg = format == "jpg" || format == "jpeg";
    if (jpeg) {
        // JPEG has no alpha: flatten onto white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        // Quality 85 on Qt's 0–100 scale; transparent areas come out white.
        flat.save(&buffer, "JPEG", 85);
    } else {
        image.save(&buffer, "PNG");
    }
    return bytes;
}

// Only the hue is random; the saturation and value fix the tone of the colour.
QColor hue(QRandomGenerator& random, int saturation, int value)
{
    return QColor::fromHsv(int(random.bounded(360)), saturation, value);
}

} // namespace

QByteArray SandboxPlatformImages::portrait(int number, QByteArrayView format)
{
    // The background, shirt, skin and hair draws happen in that order.
    QRandomGenerator random(quint32(1000 + number));
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(hue(random, 60, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    static const QColor skins[] = {QColor(0xf1, 0xc2, 0x7d), QColor(0xe0, 0xac, 0x69), QColor(0xc6, 0x86, 0x42),
                                   QColor(0x8d, 0x55, 0x24), QColor(0xff, 0xdb, 0xac), QColor(0x5c, 0x3a, 0x1e)};
    const QColor skin = skins[random.bounded(6)];
    // Shoulders, neck, head, hair.
    painter.setBrush(hue(random, 140, 150));
    // Shapes go back to front: shoulders, then the neck, then the head covering the neck's top,
    // then hair over the head.
    painter.drawEllipse(QRectF(30, 165, 180, 150));
    painter.setBrush(skin.darker(110));
    painter.drawRect(QRectF(102, 130, 36, 45));
    painter.setBrush(skin);
    painter.drawEllipse(QRectF(70, 50, 100, 115));
    // Hair hue is limited to 0–39 and value to 40–159.
    painter.setBrush(QColor::fromHsv(int(random.bounded(40)), 120, int(40 + random.bounded(120))));
    QPainterPath hair;
    hair.moveTo(68, 100);
    hair.cubicTo(60, 30, 180, 30, 172, 100);
    hair.cubicTo(165, 70, 80, 70, 68, 100);
    painter.drawPath(hair);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QRectF(98, 100, 9, 9));
    painter.drawEllipse(QRectF(133, 100, 9, 9));
    painter.end();
    return encode(image, format);
}

// number % 4 picks the layout: 6 gives the three bars and 7 the disc with a pie.
QByteArray SandboxPlatformImages::companyLogo(int number, QByteArrayView format)
{
    QRandomGenerator random(quint32(5000 + number));
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    // Transparent, so PNG output keeps clear corners while encode puts the JPEG version on white.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor main = hue(random, 200, 200);
    const QColor second = hue(random, 160, 240);
    switch (number % 4) {
    case 0:
        painter.setBrush(main);
        painter.drawRoundedRect(QRectF(20, 20, 160, 160), 36, 36);
        painter.setBrush(second);
        painter.drawEllipse(QRectF(60, 60, 80, 80));
        break;
    case 1: {
        painter.setBrush(main);
        QPolygonF triangle{{100, 18}, {184, 170}, {16, 170}};
        painter.drawPolygon(triangle);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(80, 100, 40, 40));
        break;
    }
    case 2:
        for (int i = 0; i < 3; ++i) {
            painter.setBrush(i % 2 ? second : main);
            // Bar 0 spans y 40–180 and bar 2 spans y 80–180, so all three share the bottom edge at
            // 180.
            painter.drawRect(QRectF(25 + i * 52, 40 + i * 20, 44, 140 - i * 20));
        }
        break;
    default:
        painter.setBrush(main);
        painter.drawEllipse(QRectF(15, 15, 170, 170));
        painter.setBrush(second);
        // Angles are in sixteenths of a degree: 270 * 16 draws three quarters of a disc, starting
        // at three o'clock.
        painter.drawPie(QRectF(45, 45, 110, 110), 0, 270 * 16);
        break;
    }
    painter.end();
    return encode(image, format);
}

QByteArray SandboxPlatformImages::eventImage(int number)
{
    QRandomGenerator random(quint32(9000 + number));
    // No alpha and no fill, because the gradient below covers the whole rectangle.
    QImage image(960, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 960, 480);
    gradient.setColorAt(0, hue(random, 170, 220));
    gradient.setColorAt(1, hue(random, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        QColor bubble = Qt::white;
        bubble.setAlpha(int(20 + random.bounded(60)));
        painter.setBrush(bubble);
        // Diameters run from 40 to 259 around a random centre, so bubbles can run past the edges
        // and are clipped.
        const double size = 40 + random.bounded(220);
        painter.drawEllipse(QRectF(random.bounded(960) - size / 2, random.bounded(480) - size / 2, size, size));
    }
    painter.end();
    return encode(image, "jpg");
}

QByteArray SandboxPlatformImages::eventLogo(int number)
{
    QRandomGenerator random(quint32(7000 + number));
    QImage image(240, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(hue(random, 210, 190));
    painter.drawRoundedRect(QRectF(8, 20, 80, 80), 18, 18);
    painter.setBrush(hue(random, 120, 90));
    for (int i = 0; i < 3; ++i)
        painter.drawRoundedRect(QRectF(104, 28 + i * 26, 120 - i * 30, 14), 7, 7);
    painter.end();
    return encode(image, "png");
}

// Draws no random values: three concentric discs in fixed colours.
QByteArray SandboxPlatformImages::platformLogo()
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4f, 0x46, 0xe5));
    painter.drawEllipse(QRectF(16, 16, 224, 224));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(76, 76, 104, 104));
    painter.setBrush(QColor(0x4f, 0x46, 0xe5));
    painter.drawEllipse(QRectF(106, 106, 44, 44));
    painter.end();
    return encode(image, "png");
}

// Fixed bytes, served as they are.
QByteArray SandboxPlatformImages::svgLogo()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\" viewBox=\"0 0 200 200\">\n"
        "  <rect x=\"10\" y=\"10\" width=\"180\" height=\"180\" rx=\"40\" fill=\"#0f766e\"/>\n"
        "  <path d=\"M50 140 L100 50 L150 140 Z\" fill=\"#99f6e4\"/>\n"
        "  <circle cx=\"100\" cy=\"118\" r=\"18\" fill=\"#0f766e\"/>\n"
        "</svg>\n");
}

// Builds a 96×96 GIF89a without an encoder: one global colour table, then LZW data that uses only
// literal codes.
QByteArray SandboxPlatformImages::gifLogo()
{
    constexpr int size = 96;
    // Four colours used out of a 128-entry table, so that every pixel is one
    // 8-bit literal code (minimum code size 7).
    const QColor palette[] = {Qt::white, QColor(0xdc, 0x26, 0x26), QColor(0xf5, 0x9e, 0x0b), QColor(0x1f, 0x29, 0x37)};
    std::vector<int> pixels(size * size, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x - 48, dy = y - 48;
            int index = 0;
            // Later tests override earlier ones: (48, 48) lies in the circle and in the bar, so it
            // gets 2, and every row below 84 gets 3.
            if (dx * dx + dy * dy < 40 * 40)
                index = 1;
            if (std::abs(dx) < 14 && std::abs(dy) < 30)
                index = 2;
            if (y > 84)
                index = 3;
            pixels[size_t(y * size + x)] = index;
        }
    }

    QByteArray gif("GIF89a");
    auto put16 = [&gif](int value) {
        gif.append(char(value & 0xff));
        gif.append(char((value >> 8) & 0xff));
    };
    // Logical screen width and height, little-endian as GIF requires.
    put16(size);
    put16(size);
    gif.append(char(0xF6)); // global table, 8-bit colour resolution, 128 entries
    // Background colour index and pixel aspect ratio, both zero.
    gif.append(char(0));
    gif.append(char(0));
    // Entries 4–127 are black padding that fills out the 128-entry table.
    for (int i = 0; i < 128; ++i) {
        const QColor c = i < 4 ? palette[i] : QColor(Qt::black);
        gif.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
    }
    // Image descriptor: placed at 0,0, full size, with no local table and no interlacing.
    gif.append(char(0x2C));
    put16(0);
    put16(0);
    put16(size);
    put16(size);
    gif.append(char(0));
    gif.append(char(7)); // LZW minimum code size

    // Literal codes of 8 bits with a clear code before the table could grow
    // to 9-bit codes.
    constexpr int clearCode = 128, endCode = 129, codesPerClear = 120;
    QByteArray data;
    quint32 bitBuffer = 0;
    int bitCount = 0;
    // Every code is exactly 8 bits, so each call emits one whole byte and nothing stays in
    // bitBuffer.
    auto putCode = [&](int code) {
        bitBuffer |= quint32(code) << bitCount;
        bitCount += 8;
        while (bitCount >= 8) {
            data.append(char(bitBuffer & 0xff));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    // Starts at the limit so that the very first code written is a clear code.
    int sinceClear = codesPerClear;
    for (int pixel : pixels) {
        if (sinceClear == codesPerClear) {
            putCode(clearCode);
            sinceClear = 0;
        }
        putCode(pixel);
        ++sinceClear;
    }
    putCode(endCode);
    // GIF data sub-blocks hold at most 255 bytes, each preceded by its length.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    // A zero-length block ends the image data, and 0x3B ends the file.
    gif.append(char(0));
    gif.append(char(0x3B));
    return gif;
}

} // namespace lanyardo::sandbox
