#pragma once

#include "ParticipantListModel.h"
#include "PlatformRecords.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace lanyardo {

class OfflineCache;
class PlatformApiClient;

// Loads the desk's list of one event: the participants and the platform's
// theme, both asked for at once and cached for use offline; when either
// fails, the cached ones with a notice that says so, or the failure itself
// when the cache cannot be read either. Only the latest load shows anything.
class ParticipantLoader : public QObject {
    Q_OBJECT
public:
    explicit ParticipantLoader(QObject* parent = nullptr);

    bool loading() const { return m_loading; }
    // While loading: the list shown is the start of a long cached one and the
    // rest is being read (it arrives through loadedMore).
    bool readingRest() const { return m_readingRest; }
    // The notice over the list in `language`, or empty.
    QString notice(const QString& language) const;
    // Whether the notice is a message of the program's own, which follows the language.
    bool noticeTranslated() const { return !m_noticeKey.isEmpty(); }

    // Never throws: a failure ends in the notice.
    QCoro::Task<void> load(PlatformApiClient* platform, OfflineCache* cache, QJsonValue eventId, QString appId);

Q_SIGNALS:
    void loadingChanged();
    void noticeChanged();
    // A list to show, fetched or cached; without a theme the one shown stays.
    void loaded(const QList<Participant>& participants, const std::optional<PlatformTheme>& theme);
    // The rest of the list shown, to put after it, with its search text made
    // off the GUI thread.
    void loadedMore(const QList<Participant>& participants, const ParticipantListModel::SearchText& searchText);

private:
    void setLoading(bool loading, bool readingRest = false);
    void setNotice(const QString& key, const QString& text);

    bool m_loading = true;
    bool m_readingRest = false;
    // The notice is a message key (translated when shown) or a raw error text.
    QString m_noticeKey;
    QString m_noticeText;
    quint64 m_generation = 0;
};

} // namespace lanyardo
