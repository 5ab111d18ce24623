#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class Station;

// The selected printers as the dispatcher sees them, one row each in the
// order of the settings: jobs in flight, how and when the last job ended, and
// whether the last two failed or timed out. Nothing is asked of the print
// service for it; rows change as the dispatcher's jobs start and end.
class PrinterStatusModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("Station.h")
    // Set by the strip that creates it: the settings and the dispatcher are the station's.
    Q_PROPERTY(lanyardo::Station* station MEMBER m_station REQUIRED)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool anyFailing READ anyFailing NOTIFY anyFailingChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        JobsInFlightRole,
        LastOutcomeRole, // "", "printed", "failed", "timeout"
        LastOutcomeAtRole,
        LastFailureRole,
        FailingRole,
    };

    explicit PrinterStatusModel(QObject* parent = nullptr); // for QML: follows the station once complete
    explicit PrinterStatusModel(Station* station, QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList& printers() const { return m_names; }
    bool anyFailing() const;

Q_SIGNALS:
    void countChanged();
    void anyFailingChanged();
    // A selected printer's second failed or timed-out job in a row has just
    // ended: once, until it prints again.
    void printerTurnedRed(const QString& name);

private:
    void dependenciesSet();
    void reloadPrinters();
    void onStatusChanged(const QString& name);

    Station* m_station = nullptr;
    QStringList m_names;
    bool m_anyFailing = false;
};

} // namespace lanyardo
