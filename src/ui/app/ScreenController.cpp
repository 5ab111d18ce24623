/*
 * Holds the station a controller serves and runs `attach` once it is set: at once from C++, or
 * deferred to `componentComplete` in QML, because `classBegin` sets `m_building`.
 */
#include "ScreenController.h"

#include "Station.h"

namespace lanyardo {

ScreenController::ScreenController(QObject* parent)
    : QObject(parent)
{
}

void ScreenController::setStation(Station* station)
{
    // A second station or a null one is ignored.
    if (m_station || !station)
        return;
    m_station = station;
    // While QML is building the controller, `attach` waits for `componentComplete`, so it runs
    // only once.
    if (!m_building)
        attach();
}

void ScreenController::componentComplete()
{
    m_building = false;
    if (!m_station)
        return; // QML has already refused the view: the station is required
    attach();
    opened();
}

AppStore* ScreenController::store() const
{
    // Returns null while no station is set, for bindings that read the controller early.
    return m_station ? m_station->store() : nullptr;
}

BackgroundTasks* ScreenController::tasks() const
{
    return m_station ? m_station->tasks() : nullptr;
}

} // namespace lanyardo
