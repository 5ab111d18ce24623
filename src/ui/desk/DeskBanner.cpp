/*
 * Holds one banner: a message key with parameters, translated on each text() call, or a text as it
 * came, plus the error tone and, after a timed-out print, its badge. showTimedOut builds on
 * showError, and clear signals only when something showed.
 */
#include "DeskBanner.h"

namespace lanyardo {

DeskBanner::DeskBanner(QObject* parent)
    : QObject(parent)
{
}

QString DeskBanner::text(const QString& language) const
{
    if (!m_key.isEmpty())
        return Localisation::translate(m_key, language, m_params);
    return m_text;
}

void DeskBanner::showError(const QString& key, const MessageParams& params, const QString& text)
{
    m_timedOut.reset();
    m_key = key;
    m_params = params;
    m_text = text;
    m_tone = QStringLiteral("error");
    Q_EMIT changed();
}

void DeskBanner::showTimedOut(const QStringList& printers, PendingPrint badge)
{
    QStringList names;
    for (const QString& name : printers)
        names.append(u'"' + name + u'"');
    showError(QStringLiteral("participants.printTimedOut"),
              {{QStringLiteral("name"), names.join(QStringLiteral(", "))}}, QString());
    // Set after showError, which resets it, so changed is emitted twice.
    m_timedOut = std::move(badge);
    Q_EMIT changed();
}

void DeskBanner::clear()
{
    if (m_key.isEmpty() && m_text.isEmpty() && m_tone.isEmpty())
        return;
    m_timedOut.reset();
    m_key.clear();
    m_params.clear();
    m_text.clear();
    m_tone.clear();
    Q_EMIT changed();
}

} // namespace lanyardo
