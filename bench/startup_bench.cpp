// Start-up: time from starting the real program to the first frame of its
// first screen, the median of cold starts (a new process with new, empty user
// directories each time; the system's file cache is not dropped) under the
// offscreen platform.
//
//   1. the login screen, with nothing stored;
//   2. the event list, with a stored session and the sandbox platform; only in
//      the demo build, whose program talks to the sandbox on its fixed port.
//
// The program writes the lines this reads only when asked through
// QT_LOGGING_RULES: "screen: <name>" when its screen changes and "frame <n>
// swapped" for each frame of the window; the first frame after the screen line
// is the first that shows that screen (offscreen, Qt Quick's software renderer
// draws on the GUI thread, so the two lines come in the order of the events). Baseline of the same run: the program
// answering --version (loading it and its libraries, no application, no window).
//
// Usage: startup_bench [--program PATH] [--runs N] [--sandbox-port PORT]
#include "SandboxPlatform.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int kTimeoutMs = 60000;
#ifdef LANYARDO_DEMO_SANDBOX_PORT
constexpr int kDemoSandboxPort = LANYARDO_DEMO_SANDBOX_PORT;
#else
constexpr int kDemoSandboxPort = 0;
#endif

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct Figures {
    std::vector<double> ms;
    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

// Fresh per-user directories for one start: nothing stored, or what `prepare` writes.
QProcessEnvironment startEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("lanyardo.host.frames.info=true;lanyardo.ui.root.info=true"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Starts the program and returns the milliseconds to the first frame after it
// reported `screen`, or nothing (with the reason on stderr) when it showed
// another screen, ended or took too long.
std::optional<double> timeToScreen(const QString& program, const QTemporaryDir& home, const QString& screen)
{
    QProcess process;
    process.setProcessEnvironment(startEnvironment(home));
    process.setWorkingDirectory(home.path());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());

    QEventLoop loop;
    QElapsedTimer clock;
    std::optional<double> result;
    QString failure;
    QByteArray pending;
    QString shown = QStringLiteral("loading");
    bool screenSeen = false;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        pending += process.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.startsWith(u"lanyardo.ui.root: screen: ")) {
                shown = line.mid(26);
                screenSeen = shown == screen;
                if (!screenSeen && shown != u"loading") {
                    failure = QStringLiteral("the program showed the %1 screen instead").arg(shown);
                    loop.quit();
                }
            } else if (screenSeen && line.startsWith(u"lanyardo.host.frames: frame ")) {
                result = double(clock.nsecsElapsed()) / 1e6;
                loop.quit();
                return;
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        failure = QStringLiteral("the program ended first (exit code %1)").arg(process.exitCode());
        loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, [&] {
        failure = QStringLiteral("no frame of the %1 screen within %2 s").arg(screen).arg(kTimeoutMs / 1000);
        loop.quit();
    });

    clock.start();
    process.start(program, {});
    loop.exec();
    process.disconnect();
    process.kill();
    process.waitForFinished(5000);
    if (!result)
        QTextStream(stderr) << "startup_bench: " << failure << '\n';
    return result;
}

std::optional<double> timeToVersion(const QString& program)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {QStringLiteral("--version")});
    if (!process.waitForFinished(kTimeoutMs) || process.exitCode() != 0)
        return std::nullopt;
    return double(clock.nsecsElapsed()) / 1e6;
}

void writeJson(const QString& path, const QJsonObject& object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// Signs in to the sandbox as the login screen does and returns the tokens' answer.
QJsonObject signIn(lanyardo::sandbox::SandboxPlatform& platform)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(platform.baseUrl() + QStringLiteral("/login/")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("appId", platform.appId().toUtf8());
    const QJsonObject body{{QStringLiteral("username"), platform.demoEmail()},
                           {QStringLiteral("password"), platform.demoPassword()}};
    QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (reply->error() != QNetworkReply::NoError || !answer.contains(QStringLiteral("refresh_token")))
        qFatal("the sandbox refused the demo account's login");
    return answer;
}

// A station that was signed in and set up: "auth.json" in the older form that
// holds the tokens itself, because offscreen there is no credential store to
// hold them, and the onboarding done. The program reads that form; its save
// after the refresh finds no credential store, logs so and keeps the session for
// the run, as on a desktop without a keyring. (With a keyring the start reads
// the tokens from it instead and the save succeeds.)
void storeSession(const QTemporaryDir& home, lanyardo::sandbox::SandboxPlatform& platform, const QJsonObject& tokens)
{
    const QString dataDir = home.filePath(QStringLiteral("data/com.quillet.lanyardo/"));
    writeJson(dataDir + QStringLiteral("auth.json"),
              {{QStringLiteral("auth"),
                QJsonObject{{QStringLiteral("appId"), platform.appId()},
                            {QStringLiteral("platformUrl"), platform.baseUrl()},
                            {QStringLiteral("accessToken"), tokens.value(QStringLiteral("access_token"))},
                            {QStringLiteral("refreshToken"), tokens.value(QStringLiteral("refresh_token"))}}}});
    writeJson(dataDir + QStringLiteral("onboarding.json"),
              {{QStringLiteral("onboarding"),
                QJsonObject{{QStringLiteral("completed"), true}, {QStringLiteral("qzSkipped"), true}}}});
}

void report(const QString& what, const Figures& figures, double baseline)
{
    out() << what << ": median " << QString::number(figures.median(), 'f', 1) << " ms (min "
          << QString::number(figures.min(), 'f', 1) << ", max " << QString::number(figures.max(), 'f', 1) << ", runs";
    for (double ms : figures.ms)
        out() << ' ' << QString::number(ms, 'f', 0);
    out() << "); " << QString::number(figures.median() / baseline, 'f', 1) << "x the baseline" << Qt::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption programOption(
        QStringLiteral("program"), QStringLiteral("The program to start (default: lanyardo beside this)."),
        QStringLiteral("path"), QCoreApplication::applicationDirPath() + QStringLiteral("/lanyardo"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Starts per figure (default 10)."),
                                        QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption sandboxOption(
        QStringLiteral("sandbox-port"),
        QStringLiteral("Measure the event list too, with the sandbox on this port, the one the program talks to "
                       "(default: the demo build's port in the demo build, else 0: not measured)."),
        QStringLiteral("port"), QString::number(kDemoSandboxPort));
    options.addOptions({programOption, runsOption, sandboxOption});
    options.process(app);
    const QString program = options.value(programOption);
    const int runs = qMax(1, options.value(runsOption).toInt());
    const int sandboxPort = options.value(sandboxOption).toInt();

    Figures version;
    for (int i = 0; i < runs; ++i) {
        const auto ms = timeToVersion(program);
        if (!ms)
            qFatal("%s --version failed", qPrintable(program));
        version.ms.push_back(*ms);
    }
    const double baseline = version.median();
    out() << "Program: " << program << " (" << runs << " cold starts per figure, offscreen)" << Qt::endl;
    out() << "Baseline, --version without a window: median " << QString::number(baseline, 'f', 1) << " ms" << Qt::endl;

    Figures login;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        const auto ms = timeToScreen(program, home, QStringLiteral("login"));
        if (!ms)
            return 1;
        login.ms.push_back(*ms);
    }
    report(QStringLiteral("First frame of the login screen"), login, baseline);
    out() << "Goal: at most 500 ms: " << (login.median() <= 500 ? "met" : "NOT met") << Qt::endl;

    if (sandboxPort == 0) {
        out() << "First frame of the event list: not measured; it needs a program that talks to the sandbox "
                 "(the demo build, cmake -DLANYARDO_DEMO=ON, whose startup_bench measures it)"
              << Qt::endl;
        return 0;
    }
    lanyardo::sandbox::SandboxPlatform platform;
    if (!platform.start(quint16(sandboxPort)))
        qFatal("the sandbox cannot listen on port %d, which the program talks to", sandboxPort);
    Figures events;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        storeSession(home, platform, signIn(platform));
        const auto ms = timeToScreen(program, home, QStringLiteral("events"));
        if (!ms)
            return 1;
        events.ms.push_back(*ms);
    }
    report(QStringLiteral("First frame of the event list (stored session, token refreshed at the sandbox)"), events,
           baseline);
    return 0;
}
