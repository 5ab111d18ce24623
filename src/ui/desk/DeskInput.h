#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace lanyardo {

class ParticipantFilterModel;
class ParticipantListModel;
class ScanToPrint;

// The desk's keyboard and barcode scanner on the search result. Up and Down
// move a highlight through the rows shown (every new search starts it
// again). Enter in the search: a barcode scanner types the code and Enter,
// so the ticket id of a loaded participant, or the profile link of a badge's
// QR code, asks for that badge at once; otherwise the highlighted
// participant, or the only one found. Text that finds nobody is an unknown
// code only when it looks like one (a link, a ticket id of letters and
// digits, or keys typed faster than a person types); a name is not a code.
class DeskInput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    // The keyboard's highlight in the search result, or -1.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedRowChanged)

public:
    // The longest mean pause between the keys of a code that a scanner typed;
    // a person takes several times as long.
    static constexpr qint64 kScannerKeyGapMs = 35;

    // Tickets that scan-to-print has fetched carry their personalization.
    DeskInput(const ParticipantListModel* participants, const ParticipantFilterModel* shown, const ScanToPrint* scan,
              QObject* parent = nullptr);

    int highlightedRow() const { return m_highlightedRow; }
    Q_INVOKABLE void moveHighlight(int steps);

    // Enter with `text` in the search; `platformUrl` is the session's, which
    // a badge's profile link begins with.
    void submit(const QString& text, const QString& platformUrl);
    // A code typed where no search took it (while a dialog was open): its
    // participant's badge, or an unknown code; never a row of the search.
    void submitCode(const QString& text, const QString& platformUrl);
    // The loaded participant a scanned code stands for, with the ticket when
    // the code is a ticket id.
    std::optional<QJsonObject> scannedParticipant(const QString& code, const QString& platformUrl,
                                                  QJsonObject* ticket) const;
    // Whether the search holds what a scanner would type rather than a name.
    bool looksLikeCode(const QString& code) const;
    // For tests: the milliseconds the typing speed is measured by.
    void setClock(std::function<qint64()> msecs) { m_clock = std::move(msecs); }

Q_SIGNALS:
    void highlightedRowChanged();
    // A scanned code: its participant's badge at once, with the ticket's personalization.
    void scanned(const QJsonObject& participant, const QString& personalization, const QString& code);
    // A row of the search result chosen with Enter.
    void rowChosen(int row);
    // A code that finds nobody.
    void unknownCode(const QString& code);

private:
    void setHighlightedRow(int row);
    // A new search text: one key more, or an edit by hand (a paste, a deletion).
    void noteQuery(const QString& query);
    // Emits `scanned` when `code` stands for a loaded participant.
    bool emitScanned(const QString& code, const QString& platformUrl);

    const ParticipantListModel* m_participants;
    const ParticipantFilterModel* m_shown;
    const ScanToPrint* m_scan;
    int m_highlightedRow = -1;

    // How the search's text came: key by key, and how fast.
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
    QString m_lastQuery;
    qint64 m_lastKeyAt = 0;
    qint64 m_keyGapsMs = 0;
    int m_keyGaps = 0;
    bool m_editedByHand = false;
};

} // namespace lanyardo
