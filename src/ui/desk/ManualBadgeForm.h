#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

// What the walk-in dialog hands to the print action: the four texts with
// blanks at both ends removed, possibly empty.
struct ManualBadgeInput {
    QString firstName;
    QString lastName;
    QString position;
    QString organization;
};

// The walk-in dialog's texts and busy flag. It lives as long as the
// participant screen: closing the dialog keeps what was typed for the next
// opening; a print empties it. Nothing in it is stored or sent anywhere.
class ManualBadgeForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ParticipantListScreen")
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY changed)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY changed)
    Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY changed)
    Q_PROPERTY(QString organization READ organization WRITE setOrganization NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canPrint READ canPrint NOTIFY changed)
public:
    explicit ManualBadgeForm(QObject* parent = nullptr);

    QString firstName() const { return m_firstName; }
    void setFirstName(const QString& text);
    QString lastName() const { return m_lastName; }
    void setLastName(const QString& text);
    QString position() const { return m_position; }
    void setPosition(const QString& text);
    QString organization() const { return m_organization; }
    void setOrganization(const QString& text);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);

    // A first or last name with a character that is not a blank, and not busy.
    bool canPrint() const;
    ManualBadgeInput input() const;
    void clear();

    // The participant record of a walk-in badge made at `now`: no tickets,
    // an id that no platform record has ("manual-" and the time).
    static QJsonObject participantRecord(const ManualBadgeInput& input, const QDateTime& now);

Q_SIGNALS:
    void changed();

private:
    void set(QString& field, const QString& text);

    QString m_firstName;
    QString m_lastName;
    QString m_position;
    QString m_organization;
    bool m_busy = false;
};

} // namespace lanyardo
