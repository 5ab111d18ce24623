#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class ScreenController;

// The station's print service certificate saved into the user's download
// folder (`save_certificate`), as the wizard's second step and the settings
// screen both offer it: every click saves it again; a failure is logged as
// "Failed to save certificate:" with the error and changes nothing shown.
// Whether this screen has saved it, and where, lives as long as the screen.
class CertificateSaver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a set-up screen")
    Q_PROPERTY(bool saved READ saved NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)

public:
    // Saves through the station of `screen`, its owner.
    explicit CertificateSaver(ScreenController* screen);

    bool saved() const { return m_saved; }
    QString path() const { return m_path; }

    Q_INVOKABLE void save();
    QCoro::Task<void> saveTask();

Q_SIGNALS:
    void changed();

private:
    ScreenController* m_screen;
    bool m_saved = false;
    QString m_path;
};

} // namespace lanyardo
