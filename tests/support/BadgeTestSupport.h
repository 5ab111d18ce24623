/*
 * Builds badge test inputs and reads back the PDFs the renderer writes. The inputs are encoded
 * images, data URLs, sample participant and event JSON, and a complete BadgeRenderInput that joins
 * them with default config. The reader finds an object by its header, cuts its stream by the
 * /Length in its dictionary, and inflates it when the dictionary names FlateDecode. pageContent
 * relies on the layout putting the first page's content in object 4.
 */
#pragma once

#include "BadgeModel.h"
#include "pdf/Deflate.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

// Shared helpers of the badge tests: sample records, images and a reader for
// the parts of our own PDFs that the tests look into.
namespace badgetest {

// A negative quality leaves the writer's own default in place. The image is written into the byte
// array through the buffer, so the array holds the encoded file in the given format.
inline QByteArray encodeImage(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

inline QImage solidImage(int width, int height, QColor color, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

inline QString dataUrl(const QByteArray& bytes, const QString& mediaType)
{
    // For example, the bytes "ab" with "image/png" give data:image/png;base64,YWI=.
    return QStringLiteral("data:%1;base64,%2").arg(mediaType, QString::fromLatin1(bytes.toBase64()));
}

inline QJsonObject sampleParticipant(const QString& first = QStringLiteral("Jane"),
                                     const QString& last = QStringLiteral("Doe"))
{
    QJsonObject type{{QStringLiteral("id"), 2}, {QStringLiteral("name"), QStringLiteral("Corporate")}};
    QJsonObject company{{QStringLiteral("id"), 7},
                        {QStringLiteral("name"), QStringLiteral("Acme Corporation")},
                        {QStringLiteral("type"), type}};
    return QJsonObject{{QStringLiteral("id"), 4711},
                       {QStringLiteral("firstName"), first},
                       {QStringLiteral("lastName"), last},
                       {QStringLiteral("title"), QStringLiteral("Dr.")},
                       {QStringLiteral("position"), QStringLiteral("Head of Innovation")},
                       {QStringLiteral("email"), QStringLiteral("jane.doe@example.com")},
                       {QStringLiteral("company"), company},
                       {QStringLiteral("registrationDate"), QStringLiteral("2026-01-01T10:00:00Z")},
                       {QStringLiteral("isOrganizer"), false},
                       {QStringLiteral("tickets"), QJsonArray()}};
}

inline QJsonObject sampleEvent()
{
    return QJsonObject{{QStringLiteral("id"), 99},
                       {QStringLiteral("name"), QStringLiteral("Innovation Summit 2026")},
                       {QStringLiteral("startTime"), QStringLiteral("2026-06-15T09:00:00+02:00")}};
}

inline lanyardo::BadgeRenderInput sampleInput()
{
    lanyardo::BadgeRenderInput in;
    in.participant = sampleParticipant();
    in.event = sampleEvent();
    in.mainColor = QStringLiteral("#ff0000");
    in.config = lanyardo::BadgeConfig::defaults();
    in.dateFormat = QStringLiteral("dd.MM.yyyy");
    in.widthMm = 62;
    in.platformUrl = QStringLiteral("https://platform.example.com");
    return in;
}

// The decoded stream of object `number` of one of our documents.
inline QByteArray objectStream(const QByteArray& pdf, int number)
{
    // The leading newline keeps a search for object 4 from matching inside "\n14 0 obj\n", which
    // contains "4 0 obj\n".
    const QByteArray head = "\n" + QByteArray::number(number) + " 0 obj\n";
    const qsizetype at = pdf.indexOf(head);
    if (at < 0)
        return {};
    // The dictionary runs from the header to the ">>" just before "stream", so only this object's
    // /Length and filter are searched.
    const qsizetype dictEnd = pdf.indexOf(">>\nstream\n", at);
    const QByteArray dict = pdf.mid(at, dictEnd - at);
    const QRegularExpression lengthRe(QStringLiteral("/Length (\\d+)"));
    const auto match = lengthRe.match(QString::fromLatin1(dict));
    if (!match.hasMatch())
        return {};
    // The stream data begins 10 bytes after dictEnd, the length of ">>\nstream\n", and runs for
    // the /Length number of bytes.
    const QByteArray data = pdf.mid(dictEnd + 10, match.captured(1).toLongLong());
    return dict.contains("/FlateDecode") ? lanyardo::pdf::inflate(data) : data;
}

// The content stream of the first page (object 4 in our layout).
inline QByteArray pageContent(const QByteArray& pdf)
{
    return objectStream(pdf, 4);
}

inline int imageCount(const QByteArray& pdf)
{
    // Counts every image dictionary in the whole file, not only those used on the first page.
    return int(pdf.count("/Subtype /Image"));
}

} // namespace badgetest
