#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace lanyardo {

using MessageParams = QList<QPair<QString, QVariant>>; // marker name -> text or number, in caller order

// The English and German message tables and the lookup rule.
class Localisation {
public:
    static const QStringList& languages(); // "en", "de"
    static const QStringList& keys();      // every key, in table order

    // The table text (language, then English, then the key itself) with each
    // named marker replaced once, in the order given.
    static QString translate(const QString& key, const QString& language = QStringLiteral("en"),
                             const MessageParams& params = {});
    static bool hasKey(const QString& language, const QString& key);

    // A moment on the desk as the language writes it, in local time:
    // "Dec 16, 01:45:07" in English, "16.12. 01:45:07" in German.
    static QString dateTimeText(const QDateTime& moment, const QString& language);
};

} // namespace lanyardo
