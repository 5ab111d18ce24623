#include "HostApp.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML module is compiled into the executable as a static plugin.
Q_IMPORT_QML_PLUGIN(LanyardoPlugin)

int main(int argc, char** argv)
{
    return lanyardo::host::run(argc, argv);
}
