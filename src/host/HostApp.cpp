#include "HostApp.h"

#include "AppIdentity.h"
#include "CommandLine.h"
#include "QuitSignals.h"

#include <QApplication>
#include <QFont>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

namespace lanyardo::host {

namespace {

const QUrl kMainQml(QStringLiteral("qrc:/qt/qml/Lanyardo/app/Main.qml"));

// Silent unless enabled (QT_LOGGING_RULES="lanyardo.host.frames.info=true"):
// one line per frame the main window shows, for measuring start-up.
Q_LOGGING_CATEGORY(lcFrames, "lanyardo.host.frames")

// Desk laptops and virtual machines often lack a working GPU driver: without
// an OpenGL context, fall back to Qt Quick's software renderer.
void chooseRenderer()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return; // an explicit choice wins
    QOpenGLContext context;
    if (!context.create())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void logFrames(QObject* root)
{
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window || !lcFrames().isInfoEnabled())
        return;
    QObject::connect(window, &QQuickWindow::frameSwapped, window,
                     [frame = 0]() mutable { qCInfo(lcFrames, "frame %d swapped", ++frame); });
}

} // namespace

int run(int argc, char** argv, const RootFactory& makeRoot)
{
    // Answered before the application exists: neither needs a display.
    if (const auto answer = answerCommandLine(argumentList(argc, argv))) {
        std::fputs(answer->text.toLocal8Bit().constData(), stdout);
        return answer->exitCode;
    }

    // Only warnings and errors reach the log of the shipped program.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));

    QApplication::setApplicationName(QString::fromLatin1(kProductName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kProductName));
    QApplication::setOrganizationName(QString::fromLatin1(kCompanyName));
    QApplication::setOrganizationDomain(QStringLiteral("quillet.com"));
    QApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
    // The print dialog of the main window needs the widgets application.
    QApplication app(argc, argv);
    quitOnTerminationSignals();
    chooseRenderer();
    // Names on the screens may hold emoji with skin tones, families and flags:
    // the emoji font takes such a sequence whole, where the system's fallback
    // would split it between fonts. Other scripts need nothing here: fontconfig
    // leads Qt to the same Noto fonts the badges use.
    QFont::insertSubstitution(QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji"));

    // Built before the engine, so that QML finds the root when Main.qml loads.
    std::unique_ptr<QObject> root = makeRoot();

    int exitCode = 0;
    {
        QQmlApplicationEngine engine;
        // Qt 6.4 does not yet search the resource prefix of compiled-in modules.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(
            &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
            [] { qFatal("An error occurred while running the application: the main window could not be created"); },
            Qt::QueuedConnection);
        engine.load(kMainQml);
        if (engine.rootObjects().isEmpty())
            qFatal("An error occurred while running the application: the main window could not be created");
        logFrames(engine.rootObjects().constFirst());
        exitCode = QApplication::exec();
    }
    // Exit, however it came (the window closed, a quit, a termination signal):
    // the root goes after the window; it records the badges still in flight
    // and writes the history's queued rows and every open settings file once more.
    root.reset();
    return exitCode;
}

} // namespace lanyardo::host
