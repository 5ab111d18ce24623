/*
 * Keeps the walk-in dialog's four texts as typed and its busy flag, with one changed signal for
 * every property, and turns them into a trimmed ManualBadgeInput and a participant record shaped
 * like the platform's. Each setter emits only on a real change.
 */
#include "ManualBadgeForm.h"

#include "BadgeRules.h"

#include <QJsonArray>

namespace lanyardo {

ManualBadgeForm::ManualBadgeForm(QObject* parent)
    : QObject(parent)
{
}

void ManualBadgeForm::set(QString& field, const QString& text)
{
    if (field == text)
        return;
    field = text;
    Q_EMIT changed();
}

void ManualBadgeForm::setFirstName(const QString& text)
{
    set(m_firstName, text);
}
void ManualBadgeForm::setLastName(const QString& text)
{
    set(m_lastName, text);
}
void ManualBadgeForm::setPosition(const QString& text)
{
    set(m_position, text);
}
void ManualBadgeForm::setOrganization(const QString& text)
{
    set(m_organization, text);
}

void ManualBadgeForm::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

bool ManualBadgeForm::canPrint() const
{
    // Trims only for the check, so a name of blanks alone cannot print while the stored text keeps
    // its blanks.
    return !m_busy && (!jsTrim(m_firstName).isEmpty() || !jsTrim(m_lastName).isEmpty());
}

ManualBadgeInput ManualBadgeForm::input() const
{
    return {jsTrim(m_firstName), jsTrim(m_lastName), jsTrim(m_position), jsTrim(m_organization)};
}

void ManualBadgeForm::clear()
{
    // Nothing is emitted when the form is already empty, and busy is left as it is.
    if (m_firstName.isEmpty() && m_lastName.isEmpty() && m_position.isEmpty() && m_organization.isEmpty())
        return;
    m_firstName.clear();
    m_lastName.clear();
    m_position.clear();
    m_organization.clear();
    Q_EMIT changed();
}

QJsonObject ManualBadgeForm::participantRecord(const ManualBadgeInput& input, const QDateTime& now)
{
    // Title and e-mail stay empty, and the registration date is written in UTC with milliseconds.
    QJsonObject record{
        {QStringLiteral("id"), QStringLiteral("manual-") + QString::number(now.toMSecsSinceEpoch())},
        {QStringLiteral("firstName"), input.firstName},
        {QStringLiteral("lastName"), input.lastName},
        {QStringLiteral("position"), input.position},
        {QStringLiteral("title"), QString()},
        {QStringLiteral("email"), QString()},
        {QStringLiteral("registrationDate"), now.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("isOrganizer"), false},
        {QStringLiteral("tickets"), QJsonArray()},
    };
    // company is added only for a non-empty organization, with id 0; without one the record has no
    // company key.
    if (!input.organization.isEmpty())
        record.insert(QStringLiteral("company"),
                      QJsonObject{{QStringLiteral("id"), 0}, {QStringLiteral("name"), input.organization}});
    return record;
}

} // namespace lanyardo
