#pragma once

#include "Localisation.h"
#include "ReprintGuard.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace lanyardo {

// The desk's red banner: a failed print's own message, a badge whose print
// timed out (which it offers to print again), or a code that finds nobody.
// A message key is translated when shown, so the banner follows the language.
class DeskBanner : public QObject {
    Q_OBJECT
public:
    explicit DeskBanner(QObject* parent = nullptr);

    // The banner's text in `language`; empty while none shows.
    QString text(const QString& language) const;
    bool translated() const { return !m_key.isEmpty(); }
    // "error" while a banner shows, else empty.
    QString tone() const { return m_tone; }
    // The badge a timeout banner names, to print again.
    const std::optional<PendingPrint>& timedOut() const { return m_timedOut; }

    // A message key with its parameters, or a text as it came.
    void showError(const QString& key, const MessageParams& params, const QString& text);
    // `printers` took the badge without answering in time: it may have printed.
    void showTimedOut(const QStringList& printers, PendingPrint badge);
    void clear();

Q_SIGNALS:
    void changed();

private:
    QString m_key;
    MessageParams m_params;
    QString m_text;
    QString m_tone;
    std::optional<PendingPrint> m_timedOut;
};

} // namespace lanyardo
