#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace lanyardo {

class AppStore;
class BackgroundTasks;
class Station;

// What every screen's controller has in common: the one way in to the
// station's services. A view sets the required `station`
// (`SettingsScreen { station: Station }`), C++ hands it to the constructor;
// the controller asks the station for the parts it uses. `attach()` runs
// once with the station in place: at once in C++, when the view has set
// every property in QML, where `opened()` follows (C++ callers start the
// screen's work themselves, which lets tests choose when).
class ScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("Station.h")
    Q_PROPERTY(lanyardo::Station* station READ station WRITE setStation REQUIRED)

public:
    Station* station() const { return m_station; }
    // Once: a controller serves one station for its whole life.
    void setStation(Station* station);

    void classBegin() override { m_building = true; }
    void componentComplete() override;

protected:
    explicit ScreenController(QObject* parent);

    // The parts most controllers use; null while no station is set (bindings
    // may read a controller before QML has handed it the station).
    AppStore* store() const;
    BackgroundTasks* tasks() const;

    // Connects to the station's parts.
    virtual void attach() {}
    // The view has created the controller: the screen's first work starts.
    virtual void opened() {}

private:
    Station* m_station = nullptr;
    bool m_building = false; // QML is setting the properties
};

} // namespace lanyardo
