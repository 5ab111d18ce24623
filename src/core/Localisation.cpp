/*
 * Loads the bundled English and German message tables once and answers lookups from them. A
 * translation falls back from the asked language to English to the key itself. Named markers are
 * then filled in, with numbers written by textForm. dateTimeText formats a moment in local time,
 * German for "de" and US English for any other code.
 */
#include "Localisation.h"

#include <QFile>
#include <QHash>
#include <QLocale>

#include <cmath>

#include <nlohmann/json.hpp>

namespace lanyardo {

namespace {

struct Tables {
    QStringList languages{QStringLiteral("en"), QStringLiteral("de")};
    QStringList keys;
    QHash<QString, QHash<QString, QString>> byLanguage;

    // Runs on the first call to tables(). A missing resource ends the process through qFatal;
    // invalid JSON, or a value that is not a string, throws from nlohmann.
    Tables()
    {
        for (const QString& language : languages) {
            QFile file(QStringLiteral(":/lanyardo/i18n/%1.json").arg(language));
            if (!file.open(QIODevice::ReadOnly))
                qFatal("message table missing: %s", qPrintable(language));
            // ordered_json keeps the file's order, which keys() then follows.
            const auto table = nlohmann::ordered_json::parse(file.readAll().toStdString());
            auto& map = byLanguage[language];
            for (auto it = table.begin(); it != table.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                map.insert(key, QString::fromStdString(it.value().get<std::string>()));
                // Only English keys are listed, so a key found only in German is missing from
                // keys().
                if (language == u"en")
                    keys.append(key);
            }
        }
    }
};

const Tables& tables()
{
    // A function-local static, initialised once even if several threads call it at the same time.
    static const Tables instance;
    return instance;
}

QString textForm(const QVariant& value)
{
    // Numbers in plain decimal, never grouped or in exponent form.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole values below 1e15 print as integers (3.0 gives "3", -12.0 gives "-12"); the bound
        // keeps the qint64 cast in range.
        if (std::abs(d) < 1e15 && d == std::trunc(d))
            return QString::number(qint64(d));
        // The C locale always uses a point and no grouping: 2.5 gives "2.5".
        return QLocale::c().toString(d, 'f', QLocale::FloatingPointShortest);
    }
    default:
        return value.toString();
    }
}

} // namespace

const QStringList& Localisation::languages()
{
    return tables().languages;
}

const QStringList& Localisation::keys()
{
    return tables().keys;
}

bool Localisation::hasKey(const QString& language, const QString& key)
{
    auto it = tables().byLanguage.constFind(language);
    return it != tables().byLanguage.constEnd() && it->contains(key);
}

QString Localisation::translate(const QString& key, const QString& language, const MessageParams& params)
{
    const auto& all = tables().byLanguage;
    QString text;
    // A "de" lookup of a key that only English has returns the English text; a key in neither
    // table is returned unchanged.
    if (auto table = all.constFind(language); table != all.constEnd() && table->contains(key))
        text = table->value(key);
    else if (const auto& en = all[QStringLiteral("en")]; en.contains(key))
        text = en.value(key);
    else
        text = key;
    for (const auto& [name, value] : params) {
        const QString marker = u'{' + name + u'}';
        // Only the first occurrence of a marker is replaced. Markers are replaced in order, so
        // with params (a, "{b}") then (b, "x"), "{a}" becomes "x".
        const qsizetype at = text.indexOf(marker);
        if (at >= 0)
            text.replace(at, marker.size(), textForm(value));
    }
    return text;
}

QString Localisation::dateTimeText(const QDateTime& moment, const QString& language)
{
    // An invalid moment gives the empty text.
    if (!moment.isValid())
        return QString();
    const QDateTime local = moment.toLocalTime();
    if (language == u"de")
        return QLocale(QLocale::German, QLocale::Germany).toString(local, QStringLiteral("dd.MM. HH:mm:ss"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(local, QStringLiteral("MMM d, HH:mm:ss"));
}

} // namespace lanyardo
