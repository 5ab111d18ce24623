#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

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
// participant, or the only one found; a code that finds nobody is unknown.
class DeskInput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    // The keyboard's highlight in the search result, or -1.
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightedRowChanged)

public:
    // Tickets that scan-to-print has fetched carry their personalization.
    DeskInput(const ParticipantListModel* participants, const ParticipantFilterModel* shown, const ScanToPrint* scan,
              QObject* parent = nullptr);

    int highlightedRow() const { return m_highlightedRow; }
    Q_INVOKABLE void moveHighlight(int steps);

    // Enter with `text` in the search; `platformUrl` is the session's, which
    // a badge's profile link begins with.
    void submit(const QString& text, const QString& platformUrl);
    // The loaded participant a scanned code stands for, with the ticket when
    // the code is a ticket id.
    std::optional<QJsonObject> scannedParticipant(const QString& code, const QString& platformUrl,
                                                  QJsonObject* ticket) const;

Q_SIGNALS:
    void highlightedRowChanged();
    // A scanned code: its participant's badge at once, with the ticket's personalization.
    void scanned(const QJsonObject& participant, const QString& personalization);
    // A row of the search result chosen with Enter.
    void rowChosen(int row);
    // A code that finds nobody.
    void unknownCode(const QString& code);

private:
    void setHighlightedRow(int row);

    const ParticipantListModel* m_participants;
    const ParticipantFilterModel* m_shown;
    const ScanToPrint* m_scan;
    int m_highlightedRow = -1;
};

} // namespace lanyardo
