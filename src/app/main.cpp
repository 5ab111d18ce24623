#include "HostApp.h"
#include "Station.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML module is compiled into the executable as a static plugin.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

int main(int argc, char** argv)
{
    return lanyardo::host::run(argc, argv, [] {
        auto station = std::make_unique<lanyardo::Station>(lanyardo::StationConfig::forCurrentUser());
        station->registerQmlSingleton();
        return station;
    });
}
