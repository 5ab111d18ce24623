/*
 * Parses a version string into four integers and compares it against a short list of wanted parts.
 * For example, "2.1.0-RC.3" is lowered, "-rc." becomes "-rc", and splitting on dots, dashes,
 * pluses and backslashes gives 2, 1, 0, "rc3", so parts are {2, 1, 0, -3}. A release keeps 0
 * there, so it compares above any candidate of the same number.
 */
#include "ServiceVersion.h"

#include <QRegularExpression>
#include <QStringList>

namespace lanyardo {

namespace {

// The leading decimal digits of `part`, 0 when there are none.
int leadingInt(const QString& part)
{
    qsizetype end = 0;
    // At most nine digits, so toInt cannot overflow an int.
    while (end < part.size() && end < 9 && part.at(end).isDigit())
        ++end;
    return end == 0 ? 0 : part.left(end).toInt();
}

} // namespace

ServiceVersion ServiceVersion::parse(const QString& text)
{
    QString lower = text.toLower();
    // Keeps the candidate number in the same split part as "rc".
    lower.replace(QStringLiteral("-rc."), QStringLiteral("-rc"));
    static const QRegularExpression separators(QStringLiteral(R"([.\-+\\])"));
    const QStringList split = lower.split(separators);
    ServiceVersion version;
    for (int i = 0; i < 3 && i < split.size(); ++i)
        version.parts[size_t(i)] = leadingInt(split.at(i));
    if (split.size() > 3 && split.at(3).startsWith(QStringLiteral("rc")))
        version.parts[3] = -leadingInt(split.at(3).mid(2));
    return version;
}

int ServiceVersion::compare(std::initializer_list<int> test) const
{
    size_t i = 0;
    for (int wanted : test) {
        // A test with more than four entries stops after the fourth.
        if (i >= parts.size())
            break;
        if (parts[i] != wanted)
            return parts[i] < wanted ? -1 : 1;
        ++i;
    }
    return 0;
}

} // namespace lanyardo
