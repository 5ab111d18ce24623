#include "SandboxCupsScheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <cups/cups.h>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace lanyardo::sandbox {

namespace {

const QString kSystemBackends = QStringLiteral("/usr/lib/cups/backend");
const QString kSystemDaemons = QStringLiteral("/usr/lib/cups/daemon");

// Searches PATH first, then /usr/sbin and /sbin, which a non-root PATH may lack; returns an empty
// string when the program is not found.
QString findProgram(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Listening on port 0 lets the system pick a free loopback port. The probe closes when it leaves
// scope, so the port is only likely to stay free; the function returns 0 when listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Truncates any existing file, and counts a short write as a failure.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

QByteArray points(double mm)
{
    // Millimetres to PostScript points at 72 per inch, with two decimals: 62 mm gives "175.75", 29
    // mm gives "82.20".
    return QByteArray::number(mm * 72.0 / 25.4, 'f', 2);
}

// A 62 mm label printer's driver: its label sizes and custom sizes up to the
// roll's width. The one filter, "-", hands a PDF to the printer as it came.
QByteArray labelPrinterPpd(const QString& makeAndModel)
{
    // The PPD declares ISOLatin1, so the model text is converted to Latin-1; characters outside it
    // are replaced.
    const QByteArray model = makeAndModel.toLatin1();
    struct Size {
        double width, height;
    };
    // Width by height in mm. The first size, 62x100mm, is the default for page size, region,
    // imageable area and paper dimension.
    const std::vector<Size> sizes{{62, 100}, {62, 29}, {29, 90}, {29, 62}};
    QByteArray ppd = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                     "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"LABEL.PPD\"\n"
                     "*Manufacturer: \"Lanyardo\"\n*Product: \"(" +
                     model + ")\"\n*ModelName: \"" + model + "\"\n*ShortNickName: \"" + model + "\"\n*NickName: \"" +
                     model +
                     "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
                     "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
                     "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
                     "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n";
    auto name = [](const Size& size) {
        // Gives names such as 62x29mm, since QByteArray::number prints 62.0 as 62.
        return QByteArray::number(size.width) + 'x' + QByteArray::number(size.height) + "mm";
    };
    auto dimensions = [](const Size& size) { return points(size.width) + ' ' + points(size.height); };
    // PageSize and PageRegion get the same list of choices.
    for (const char* option : {"PageSize", "PageRegion"}) {
        const QByteArray key(option);
        ppd += "*OpenUI *" + key + ": PickOne\n*OrderDependency: 10 AnySetup *" + key + "\n*Default" + key + ": " +
               name(sizes.front()) + "\n";
        for (const Size& size : sizes)
            ppd += '*' + key + ' ' + name(size) + ": \"<</PageSize[" + dimensions(size) + "]>>setpagedevice\"\n";
        ppd += "*CloseUI: *" + key + "\n";
    }
    ppd += "*DefaultImageableArea: " + name(sizes.front()) + "\n";
    for (const Size& size : sizes)
        ppd += "*ImageableArea " + name(size) + ": \"0 0 " + dimensions(size) + "\"\n";
    ppd += "*DefaultPaperDimension: " + name(sizes.front()) + "\n";
    for (const Size& size : sizes)
        ppd += "*PaperDimension " + name(size) + ": \"" + dimensions(size) + "\"\n";
    // Custom sizes run from 12 mm (34.02 pt) to 62 mm wide and from 12 mm up to 1000 mm (2834.65
    // pt) long. This lets continuous labels take any height in that range.
    ppd += "*VariablePaperSize: True\n*MaxMediaWidth: \"" + points(62) + "\"\n*MaxMediaHeight: \"" + points(1000) +
           "\"\n*HWMargins: 0 0 0 0\n"
           "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"\n"
           "*ParamCustomPageSize Width: 1 points " +
           points(12) + ' ' + points(62) + "\n*ParamCustomPageSize Height: 2 points " + points(12) + ' ' +
           points(1000) +
           "\n*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
           "*ParamCustomPageSize Orientation: 5 int 0 0\n";
    return ppd;
}

QString text(ipp_attribute_t* attribute)
{
    // Returns the first string value of an IPP attribute, or an empty string when the attribute or
    // its value is missing.
    const char* value = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

QByteArray printerUri(const QString& name)
{
    return "ipp://localhost/printers/" + QUrl::toPercentEncoding(name);
}

} // namespace

SandboxCupsScheduler::SandboxCupsScheduler(QObject* parent)
    : QObject(parent)
{
}

SandboxCupsScheduler::~SandboxCupsScheduler()
{
    // Ends cupsd in the destructor body, before the member m_dir is destroyed and removes the
    // folder cupsd works in.
    stop();
}

QString SandboxCupsScheduler::server() const
{
    // host:port for CUPS_SERVER and -h, with the port chosen by the last launch attempt.
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

bool SandboxCupsScheduler::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool SandboxCupsScheduler::start(QString* error)
{
    // Every check here needs a non-null error; prerequisites are checked before anything is
    // created on disk.
    if (findProgram(QStringLiteral("cupsd")).isEmpty()) {
        *error = QStringLiteral("cupsd is not installed (Debian package cups-daemon; scripts/deps.sh installs it)");
        return false;
    }
    if (!QFile::exists(kSystemBackends + QStringLiteral("/socket"))) {
        *error = QStringLiteral("the socket backend is missing (Debian package cups)");
        return false;
    }
    // QTemporaryDir replaces XXXXXX with a unique suffix; a second start() replaces m_dir, and
    // with it the earlier folder.
    m_dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("lanyardo-cups-XXXXXX")));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot make a folder for the scheduler: %1").arg(m_dir->errorString());
        return false;
    }
    const QDir dir(m_dir->path());
    // bin becomes ServerBin below, so the scheduler finds only the programs linked into
    // bin/backend and bin/daemon.
    for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp", "bin/backend", "bin/daemon"}) {
        if (!dir.mkpath(QString::fromLatin1(sub))) {
            *error = QStringLiteral("cannot make %1").arg(dir.filePath(QString::fromLatin1(sub)));
            return false;
        }
    }
    // Only the socket backend: no backend or filter of this scheduler runs
    // as root, whatever a queue names.
    QFile::link(kSystemBackends + QStringLiteral("/socket"), dir.filePath(QStringLiteral("bin/backend/socket")));
    QFile::link(kSystemDaemons + QStringLiteral("/cups-exec"), dir.filePath(QStringLiteral("bin/daemon/cups-exec")));

    // Started as root, the scheduler runs its jobs as lp, which must reach the spool.
    const bool asRoot = geteuid() == 0;
    const group* lpGroup = getgrnam("lp");
    // Dropping to lp needs root plus both an lp group and an lp user; otherwise cupsd keeps the
    // caller's identity and no ownership is changed.
    const bool dropToLp = asRoot && lpGroup && getpwnam("lp");
    if (dropToLp) {
        // QString() stands for the temporary folder itself, so lp can reach into its root as well.
        const QStringList folders{QString(),
                                  QStringLiteral("conf"),
                                  QStringLiteral("spool"),
                                  QStringLiteral("cache"),
                                  QStringLiteral("state"),
                                  QStringLiteral("log"),
                                  QStringLiteral("tmp"),
                                  QStringLiteral("bin"),
                                  QStringLiteral("bin/backend"),
                                  QStringLiteral("bin/daemon")};
        for (const QString& folder : folders) {
            const QByteArray path = QFile::encodeName(dir.filePath(folder));
            // Owner root, group lp, mode 0750: lp may enter and read these folders but not write
            // them.
            if (chown(path.constData(), 0, lpGroup->gr_gid) != 0 || chmod(path.constData(), 0750) != 0) {
                *error = QStringLiteral("cannot give %1 to group lp").arg(dir.filePath(folder));
                return false;
            }
        }
    }
    const group* ownGroup = getgrgid(getegid());
    // As root the SystemGroup is root, otherwise the caller's own group; when that group cannot be
    // looked up, the line is left out.
    const QByteArray systemGroup = asRoot ? QByteArray("root") : QByteArray(ownGroup ? ownGroup->gr_name : "");

    QByteArray files;
    auto path = [&dir](const char* sub) { return QFile::encodeName(dir.filePath(QString::fromLatin1(sub))); };
    // Every place the scheduler writes points into the temporary folder; only DataDir uses the
    // system's shared data.
    files += "ServerRoot " + path("conf") + "\n";
    files += "RequestRoot " + path("spool") + "\n";
    files += "CacheDir " + path("cache") + "\n";
    files += "StateDir " + path("state") + "\n";
    files += "TempDir " + path("tmp") + "\n";
    files += "ServerBin " + path("bin") + "\n";
    files += "DataDir /usr/share/cups\n";
    files += "ErrorLog " + path("log") + "/error_log\n";
    files += "AccessLog " + path("log") + "/access_log\n";
    files += "PageLog " + path("log") + "/page_log\n";
    files += "Printcap " + path("state") + "/printcap\n";
    if (dropToLp)
        files += "User lp\nGroup lp\n";
    if (!systemGroup.isEmpty())
        files += "SystemGroup " + systemGroup + "\n";
    if (!writeFile(dir.filePath(QStringLiteral("conf/cups-files.conf")), files)) {
        *error = QStringLiteral("cannot write cups-files.conf");
        return false;
    }
    // A port taken between the probe and cupsd's bind: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        if (launch(error))
            return true;
    }
    return false;
}

bool SandboxCupsScheduler::launch(QString* error)
{
    const QDir dir(m_dir->path());
    // Nobody but this computer's own programs may talk to it, and they may do
    // anything: it is a scratch scheduler for a test or a demo.
    const QByteArray conf = "Listen 127.0.0.1:" + QByteArray::number(m_port) +
                            "\n"
                            "Browsing No\nBrowseLocalProtocols none\nDefaultShared No\nWebInterface No\n"
                            "LogLevel warn\nMaxLogSize 0\nDefaultAuthType None\nPreserveJobHistory Yes\n"
                            "MaxJobs 0\nJobRetryInterval 5\n"
                            "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow from 127.0.0.1\n"
                            "  </Limit>\n</Policy>\n";
    if (!writeFile(dir.filePath(QStringLiteral("conf/cupsd.conf")), conf)) {
        *error = QStringLiteral("cannot write cupsd.conf");
        return false;
    }
    m_process.setProgram(findProgram(QStringLiteral("cupsd")));
    // -f keeps cupsd in the foreground so that QProcess tracks it; -c and -s name the two config
    // files.
    m_process.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), dir.filePath(QStringLiteral("conf/cupsd.conf")),
                            QStringLiteral("-s"), dir.filePath(QStringLiteral("conf/cups-files.conf"))});
    m_process.setStandardOutputFile(dir.filePath(QStringLiteral("log/cupsd.out")));
    // stdout truncates cupsd.out and stderr appends to it, so both streams land in the one file
    // errorLog() reads.
    m_process.setStandardErrorFile(dir.filePath(QStringLiteral("log/cupsd.out")), QIODevice::Append);
    // Should this process die without stopping it, the scheduler goes too.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    // Waits up to 5 s for the process to exist; whether it listens is checked separately below.
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("cupsd did not start: %1").arg(m_process.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 15 s. Each round checks that cupsd still runs, tries a 200 ms connection,
    // then sleeps 50 ms.
    while (clock.elapsed() < 15000) {
        if (m_process.state() != QProcess::Running) {
            // Lets the exit complete, so the log is written before its last 2000 characters are
            // quoted.
            m_process.waitForFinished(1000);
            *error = QStringLiteral("cupsd ended at start: %1").arg(errorLog().right(2000));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("cupsd did not listen on port %1 within 15 s").arg(m_port);
    // A cupsd that runs but does not listen is ended, so start() can try a new port.
    stop();
    return false;
}

void SandboxCupsScheduler::stop()
{
    // Does nothing when cupsd is not running, so calling it twice or before start() is harmless.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // terminate sends SIGTERM; after 10 s without an exit the process is killed and given 5 s
    // more.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SandboxCupsScheduler::errorLog() const
{
    // Returns an empty string before start() has made the folder.
    if (!m_dir)
        return {};
    QString out;
    // cupsd's own console output first, then its error_log; a file that cannot be opened is
    // skipped.
    for (const char* name : {"log/cupsd.out", "log/error_log"}) {
        QFile file(QDir(m_dir->path()).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            out += QString::fromUtf8(file.readAll());
    }
    return out;
}

bool SandboxCupsScheduler::runTool(const QString& program, const QStringList& args, QString* error) const
{
    QProcess tool;
    // The tool reaches this scheduler both through CUPS_SERVER and through -h.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), server());
    tool.setProcessEnvironment(env);
    // Merged channels let the failure message quote stdout and stderr together.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(findProgram(program), QStringList{QStringLiteral("-h"), server()} + args);
    // 15 s limit; a tool that hangs is killed and reported as failed.
    const bool finished = tool.waitForFinished(15000);
    const QString output = QString::fromUtf8(tool.readAll());
    if (finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
        return true;
    if (!finished)
        tool.kill();
    // Unlike in start(), error may be null here.
    if (error)
        *error = QStringLiteral("%1 %2 failed: %3").arg(program, args.join(u' '), output.trimmed());
    return false;
}

bool SandboxCupsScheduler::addLabelQueue(const QString& name, const QString& deviceUri, const QString& makeAndModel,
                                         QString* error)
{
    // The PPD goes into the temporary folder as NAME.ppd. lpadmin then creates the queue: -E
    // enables it and accepts jobs, -v sets the device URI, -P the PPD, -D the description.
    const QString ppd = QDir(m_dir->path()).filePath(name + QStringLiteral(".ppd"));
    if (!writeFile(ppd, labelPrinterPpd(makeAndModel))) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(ppd);
        return false;
    }
    return runTool(QStringLiteral("lpadmin"),
                   {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), deviceUri,
                    QStringLiteral("-P"), ppd, QStringLiteral("-D"), makeAndModel},
                   error);
}

bool SandboxCupsScheduler::stopPrinter(const QString& name, const QString& reason, QString* error)
{
    // cupsdisable stops printing on the queue with a reason text; accepting jobs is controlled
    // apart from it by rejectJobs and acceptJobs.
    return runTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), reason, name}, error);
}

bool SandboxCupsScheduler::startPrinter(const QString& name, QString* error)
{
    return runTool(QStringLiteral("cupsenable"), {name}, error);
}

bool SandboxCupsScheduler::rejectJobs(const QString& name, const QString& reason, QString* error)
{
    // cupsreject refuses new jobs, while the queue may keep printing those it holds.
    return runTool(QStringLiteral("cupsreject"), {QStringLiteral("-r"), reason, name}, error);
}

bool SandboxCupsScheduler::acceptJobs(const QString& name, QString* error)
{
    return runTool(QStringLiteral("cupsaccept"), {name}, error);
}

bool SandboxCupsScheduler::reportDevice(const QString& name, const QStringList& reasons, const QString& message,
                                        bool stop, QString* error)
{
    // Speaks IPP directly, as a device report would, rather than going through a command-line
    // tool.
    http_t* http = httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) {
        if (error)
            *error = QStringLiteral("the scheduler does not answer");
        return false;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(name).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // keywords keeps the UTF-8 buffers alive while values points into them.
    std::vector<QByteArray> keywords;
    for (const QString& reason : reasons)
        keywords.push_back(reason.toUtf8());
    // An empty list of reasons is sent as the single keyword "none".
    if (keywords.empty())
        keywords.push_back("none");
    std::vector<const char*> values;
    for (const QByteArray& keyword : keywords)
        values.push_back(keyword.constData());
    ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", int(values.size()), nullptr,
                  values.data());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
                 message.toUtf8().constData());
    // stop picks stopped or idle; the queue is marked as accepting jobs in both cases.
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", stop ? IPP_PSTATE_STOPPED : IPP_PSTATE_IDLE);
    ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    // The response is dropped unread; success is judged from cupsLastError, where statuses up to
    // successful-ok-events-complete are the successful range.
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    const bool ok = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!ok && error)
        *error = QString::fromUtf8(cupsLastErrorString());
    // The connection is closed on both the success and the failure path.
    httpClose(http);
    return ok;
}

// Lists every job of the queue, finished ones included, through Get-Jobs with which-jobs=all; a
// scheduler that does not answer gives an empty list.
QList<SandboxCupsScheduler::Job> SandboxCupsScheduler::jobs(const QString& printer) const
{
    QList<Job> out;
    http_t* http = httpConnect2("127.0.0.1", m_port, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http)
        return out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri(printer).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* wanted[] = {
        "job-id", "job-name", "job-state", "copies", "media", "print-color-mode", "document-format-supplied"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    Job current;
    // Stores the job gathered so far when it has a non-zero id, then starts a fresh one.
    auto flush = [&out, &current, &printer] {
        if (current.id != 0) {
            current.printer = printer;
            out.append(current);
        }
        current = Job();
    };
    for (ipp_attribute_t* attribute = response ? ippFirstAttribute(response) : nullptr; attribute;
         attribute = ippNextAttribute(response)) {
        // Any attribute outside a job group, such as the separator between jobs or an operation
        // attribute, closes the current job.
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB) {
            flush();
            continue;
        }
        const QByteArray name(ippGetName(attribute));
        if (name == "job-id")
            current.id = ippGetInteger(attribute, 0);
        else if (name == "job-name")
            current.name = text(attribute);
        else if (name == "job-state")
            current.state = QString::fromUtf8(ippEnumString("job-state", ippGetInteger(attribute, 0)));
        else if (name == "copies")
            current.copies = ippGetInteger(attribute, 0);
        else if (name == "media")
            current.media = text(attribute);
        else if (name == "print-color-mode")
            current.colorMode = text(attribute);
        else if (name == "document-format-supplied")
            current.format = text(attribute);
    }
    // The last job has no separator after it, so it is flushed here.
    flush();
    ippDelete(response);
    httpClose(http);
    // Sorted by id, lowest first.
    std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return out;
}

} // namespace lanyardo::sandbox
