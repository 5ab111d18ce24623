#include "SandboxPlatform.h"
#include "SandboxPrintService.h"

#include <QGuiApplication>

// lanyardo-sandbox: starts the simulated platform and print service for the demo.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    lanyardo::sandbox::SandboxPlatform platform;
    lanyardo::sandbox::SandboxPrintService printService;
    return QGuiApplication::exec();
}
