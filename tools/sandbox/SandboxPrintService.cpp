/*
 * Runs a local WebSocket print service that reads JSON request frames, checks a site certificate
 * and a signature on each request, and records print jobs. A connection first sends a frame that
 * holds "certificate" and no "call"; handle() then keeps that certificate's public key on the
 * socket's Client when the trust policy admits it. Every later call except getVersion must carry
 * an SHA512 signature, which checkSignature() tests against that key over a canonical JSON rebuild
 * of call, params and timestamp. Print calls queue per printer on a millisecond clock, write the
 * decoded PDF into the job folder and answer once the printer's simulated time has passed. Trusted
 * certificates come from an in-memory DER list and from an optional PEM file that is read again on
 * each check.
 */
#include "SandboxPrintService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace lanyardo::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// A JSON reader for whole frames that copies long plain strings (a Base64
// badge) in one go; anything with escapes or non-ASCII text, and every
// number, goes through nlohmann so that values come out exactly as its own
// parser makes them.
class FrameReader {
public:
    // Holds raw pointers into `text`, so the string must outlive the reader; every parse step
    // reads between m_p and m_end.
    explicit FrameReader(const std::string& text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    // Parses one value and then allows only whitespace; `{"a":1} x` throws "trailing characters",
    // which onText treats as a frame that is not JSON.
    Json document()
    {
        Json result = value();
        skipSpace();
        if (m_p != m_end)
            throw std::runtime_error("trailing characters");
        return result;
    }

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    void expect(char c)
    {
        skipSpace();
        if (m_p >= m_end || *m_p != c)
            throw std::runtime_error("unexpected character");
        ++m_p;
    }

    // Dispatches on the first non-space character; objects and arrays recurse through value(), so
    // nesting depth is bounded only by the stack.
    Json value()
    {
        skipSpace();
        if (m_p >= m_end)
            throw std::runtime_error("unexpected end");
        switch (*m_p) {
        case '{': {
            ++m_p;
            Json object = Json::object();
            skipSpace();
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                return object;
            }
            for (;;) {
                skipSpace();
                if (m_p >= m_end || *m_p != '"')
                    throw std::runtime_error("expected a member name");
                // Member names go through string() as well, so a plain ASCII key is copied
                // straight from the frame.
                std::string key = string();
                expect(':');
                // A repeated key keeps the last value given.
                object[key] = value();
                skipSpace();
                // A comma always demands another member, so `{"a":1,}` fails at the member-name
                // check because '}' is not a quote.
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                expect('}');
                return object;
            }
        }
        case '[': {
            ++m_p;
            Json array = Json::array();
            skipSpace();
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return array;
            }
            for (;;) {
                // After a comma value() runs again, so `[1,]` reaches the default branch with ']'
                // and throws "unexpected character".
                array.push_back(value());
                skipSpace();
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                expect(']');
                return array;
            }
        }
        case '"':
            return string();
        default: {
            const char* start = m_p;
            // Cuts out a run of letters, digits, signs and dots and gives only that slice to
            // nlohmann, so `true`, `null` and `-1.5e3` come out as its parser makes them; a run
            // such as `1.2.3` makes Json::parse throw.
            while (m_p < m_end &&
                   (std::isalnum(static_cast<unsigned char>(*m_p)) || *m_p == '-' || *m_p == '+' || *m_p == '.'))
                ++m_p;
            if (start == m_p)
                throw std::runtime_error("unexpected character");
            return Json::parse(start, m_p); // numbers and literals
        }
        }
    }

    std::string string()
    {
        // The fast scan stops at a quote, a backslash, a control character or any byte of 0x80 or
        // above.
        const char* start = ++m_p; // past the opening quote
        const char* q = start;
        while (q < m_end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 &&
               static_cast<unsigned char>(*q) < 0x80)
            ++q;
        // A run that ends at the closing quote needs no unescaping, so a Base64 badge is returned
        // as one direct copy.
        if (q < m_end && *q == '"') {
            m_p = q + 1;
            return std::string(start, q);
        }
        // The slow scan steps over each backslash pair so that an escaped quote does not end the
        // string; in `"a\"b"` it skips `\"`.
        while (q < m_end && *q != '"')
            q += *q == '\\' ? 2 : 1;
        if (q >= m_end)
            throw std::runtime_error("unterminated string");
        m_p = q + 1;
        // Re-parses the whole quoted slice, quotes included, so nlohmann applies its own rules to
        // escapes, control characters and UTF-8.
        return Json::parse(start - 1, m_p).get<std::string>();
    }

    const char* m_p;
    const char* m_end;
};

// True for an empty string as well; none of these characters needs escaping in JSON, so
// appendCanonical can copy such strings without changing the output.
bool isBase64Text(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
}

// A number as JavaScript's JSON.stringify writes it: shortest round-trip
// digits, fixed notation from 1e-7 up to below 1e21, exponent otherwise.
std::string javaScriptNumber(double value)
{
    // NaN and the infinities are written as null.
    if (!std::isfinite(value))
        return "null";
    // Also catches -0, since -0 == 0, so both give "0".
    if (value == 0)
        return "0";
    char buffer[64];
    // Shortest round-trip digits in scientific form; 1234.5 gives "1.2345e+03".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, written.ptr);
    const bool negative = scientific.front() == '-';
    const size_t mantissaStart = negative ? 1 : 0;
    // The mantissa digits are gathered without the point, e.g. "12345" for "1.2345e+03".
    const size_t e = scientific.find('e');
    std::string digits;
    for (size_t i = mantissaStart; i < e; ++i) {
        if (scientific[i] != '.')
            digits += scientific[i];
    }
    // The digit count before the decimal point is the exponent plus one: 4 for 1234.5.
    const int pointAt = std::stoi(scientific.substr(e + 1)) + 1;
    const int count = int(digits.size());
    std::string out = negative ? "-" : "";
    // Integers are padded with zeros: 12000 is "1.2e+04", digits "12" and pointAt 5, so the result
    // is "12" followed by "000".
    if (pointAt >= count && pointAt <= 21)
        out += digits + std::string(size_t(pointAt - count), '0');
    else if (pointAt > 0 && pointAt <= 21)
        out += digits.substr(0, size_t(pointAt)) + '.' + digits.substr(size_t(pointAt));
    else if (pointAt > -6 && pointAt <= 0)
        out += "0." + std::string(size_t(-pointAt), '0') + digits;
    else {
        // Exponent form with no zero padding: 1.5e21 gives "1.5e+21" and 1e-7 gives "1e-7".
        out += digits.substr(0, 1);
        if (count > 1)
            out += '.' + digits.substr(1);
        out += pointAt - 1 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(pointAt - 1));
    }
    return out;
}

// Compact JSON as a JavaScript peer writes it; Base64 strings need no
// escaping and are copied.
void appendCanonical(std::string& out, const Json& value)
{
    // Members come out in insertion order because the type is ordered_json, so the order built in
    // checkSignature and the order of the frame's own members both hold.
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            // Keys go through dump() so that any escaping follows nlohmann.
            out += Json(it.key()).dump();
            out += ':';
            appendCanonical(out, it.value());
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            appendCanonical(out, item);
        }
        out += ']';
    } else if (value.is_string() && isBase64Text(value.get_ref<const std::string&>())) {
        out += '"';
        out += value.get_ref<const std::string&>();
        out += '"';
    } else if (value.is_number_float()) {
        out += javaScriptNumber(value.get<double>());
    } else {
        // Integers, booleans, null and other strings use nlohmann's compact dump, with invalid
        // UTF-8 replaced instead of throwing.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

QByteArray decodeBase64(const std::string& text)
{
    // An empty text, or one whose length is not a multiple of four, goes to Qt's more lenient
    // decoder.
    if (text.empty() || text.size() % 4 != 0)
        return QByteArray::fromBase64(QByteArray::fromStdString(text));
    // Four characters give at most three bytes, so this is the upper bound on the output.
    QByteArray out(qsizetype(text.size() / 4 * 3), Qt::Uninitialized);
    // EVP_DecodeBlock counts the padding positions as bytes and returns -1 on invalid input.
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (length < 0)
        return {};
    // Removes the bytes that padding added: "QQ==" decodes to length 3 with two '=' and leaves 1
    // byte.
    const int padding = (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
    out.truncate(length - padding);
    return out;
}

// Deleter for KeyPtr so that keys taken from certificates are freed with EVP_PKEY_free.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The DER form of the first certificate in `pem`, empty when there is none.
QByteArray certificateDer(const QByteArray& pem, KeyPtr* publicKey = nullptr)
{
    // Reads only the first PEM certificate of the buffer.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    if (!certificate)
        return {};
    unsigned char* der = nullptr;
    // i2d_X509 allocates `der` because it starts out null; it is freed after the copy.
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    // The key is set only when a certificate was read and encoded; X509_get_pubkey returns a new
    // reference, which KeyPtr releases.
    if (publicKey)
        publicKey->reset(X509_get_pubkey(certificate.get()));
    return out;
}

// Every certificate of a PEM text, in DER form.
QList<QByteArray> certificatesDer(const QByteArray& pem)
{
    QList<QByteArray> out;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    // Reads blocks until PEM_read_bio_X509 fails, at the end of the text or at the first block it
    // cannot read; certificates that fail DER encoding are left out.
    while (X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        std::unique_ptr<X509, decltype(&X509_free)> certificate(read, &X509_free);
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length > 0)
            out.append(QByteArray(reinterpret_cast<const char*>(der), length));
        OPENSSL_free(der);
    }
    return out;
}

// The trust list's file holds PEM blocks; a missing file lists nothing.
QByteArray readSmallFile(const QString& path, QString* error)
{
    // The cap bounds the read that isTrusted repeats on every certificate check; a failed open or
    // an oversized file returns empty and sets `error` only when one is given.
    constexpr qint64 kLimit = 1024 * 1024; // a certificate is about 1.3 kB
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    if (file.size() > kLimit) {
        if (error)
            *error = QStringLiteral("the file is larger than 1 MiB");
        return {};
    }
    return file.readAll();
}

QByteArray sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The signature covers the lowercase hex text of the SHA-256 digest, 64 characters, not the
    // canonical JSON itself.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

bool verifySha512(EVP_PKEY* key, const QByteArray& message, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Any setup failure counts as an invalid signature.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha512(), nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

QString text(const nlohmann::ordered_json& value)
{
    // A value that is not a string becomes a null QString, so a numeric "call" matches no call
    // name.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

// Per-connection state, held through a shared pointer in m_clients and keyed by the socket.
struct SandboxPrintService::Client {
    // Reset on each certificate frame, so a second frame with a bad certificate removes trust
    // given earlier.
    KeyPtr trustedKey; // set when the presented certificate is trusted
    bool certificateSeen = false;
};

SandboxPrintService::SandboxPrintService(QObject* parent)
    : QObject(parent)
    , m_server(
          new QWebSocketServer(QStringLiteral("Lanyardo sandbox print service"), QWebSocketServer::NonSecureMode, this))
{
    // m_clock is the millisecond timeline that printer busy times are measured on.
    m_clock.start();
    connect(m_server, &QWebSocketServer::newConnection, this, &SandboxPrintService::onNewConnection);
}

SandboxPrintService::~SandboxPrintService()
{
    stop();
}

bool SandboxPrintService::listen(quint16 port)
{
    // Binds to the loopback address only.
    return m_server->listen(QHostAddress::LocalHost, port);
}

void SandboxPrintService::stop()
{
    // The server is closed first, so no new connection arrives while the open ones are being
    // closed.
    m_server->close();
    closeAllConnections();
}

bool SandboxPrintService::isListening() const
{
    return m_server->isListening();
}

quint16 SandboxPrintService::port() const
{
    return m_server->serverPort();
}

bool SandboxPrintService::trustCertificate(const QString& pem)
{
    // PEM is ASCII text, so Latin-1 keeps it unchanged; returns false when no certificate parses.
    const QByteArray der = certificateDer(pem.toLatin1());
    if (der.isEmpty())
        return false;
    // Duplicates are detected by their DER bytes and kept once.
    if (!m_trustedDer.contains(der))
        m_trustedDer.append(der);
    return true;
}

bool SandboxPrintService::isTrusted(const QByteArray& der) const
{
    if (m_trustedDer.contains(der))
        return true;
    if (m_trustListFile.isEmpty())
        return false;
    // The file is read again on every check, so certificates added with addToTrustList take effect
    // without a restart.
    return certificatesDer(readSmallFile(m_trustListFile, nullptr)).contains(der);
}

QString SandboxPrintService::defaultTrustListFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("lanyardo-sandbox/trusted-certificates.pem"));
}

bool SandboxPrintService::addToTrustList(const QString& listFile, const QString& certificateFile, QString* error)
{
    QString reason;
    const QByteArray pem = readSmallFile(certificateFile, &reason);
    const QList<QByteArray> added = certificatesDer(pem);
    // `error` must be non-null here; the message tells an unreadable file apart from a readable
    // one that holds no certificate.
    if (added.isEmpty()) {
        *error = reason.isEmpty() ? QStringLiteral("%1 holds no PEM certificate").arg(certificateFile)
                                  : QStringLiteral("cannot read %1: %2").arg(certificateFile, reason);
        return false;
    }
    const QList<QByteArray> listed = certificatesDer(readSmallFile(listFile, nullptr));
    // When every certificate is already listed, success is returned without touching the file.
    if (std::all_of(added.begin(), added.end(), [&](const QByteArray& der) { return listed.contains(der); }))
        return true;
    // Creates any missing parent folders of the list file.
    QDir().mkpath(QFileInfo(listFile).absolutePath());
    QFile list(listFile);
    // Append keeps the blocks that are already in the file.
    if (!list.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = QStringLiteral("cannot write %1: %2").arg(listFile, list.errorString());
        return false;
    }
    // Written back in the common form, whatever line ends the saved file had.
    for (const QByteArray& der : added) {
        if (listed.contains(der))
            continue;
        QByteArray block = "-----BEGIN CERTIFICATE-----\n";
        const QByteArray base64 = der.toBase64();
        // Lines of 64 Base64 characters; a 1300-byte DER gives 1736 characters, written as 27 full
        // lines and one line of 8.
        for (qsizetype at = 0; at < base64.size(); at += 64)
            block += base64.mid(at, 64) + '\n';
        block += "-----END CERTIFICATE-----\n";
        // A short write returns false and can leave earlier blocks already written.
        if (list.write(block) != block.size()) {
            *error = QStringLiteral("cannot write %1: %2").arg(listFile, list.errorString());
            return false;
        }
    }
    return true;
}

void SandboxPrintService::setPrinter(const Printer& printer)
{
    // A printer with the same name is replaced in place and keeps its position.
    for (Printer& existing : m_printers) {
        if (existing.name == printer.name) {
            existing = printer;
            return;
        }
    }
    m_printers.append(printer);
}

void SandboxPrintService::removePrinter(const QString& name)
{
    // Removes every entry with that name.
    m_printers.removeIf([&name](const Printer& p) { return p.name == name; });
}

QStringList SandboxPrintService::printerNames() const
{
    QStringList names;
    for (const Printer& printer : m_printers)
        names.append(printer.name);
    return names;
}

QList<SandboxPrintService::Job> SandboxPrintService::jobs(const QString& printer) const
{
    QList<Job> out;
    // Returns the matching jobs in the order they were stored.
    for (const Job& job : m_jobs) {
        if (job.printer == printer)
            out.append(job);
    }
    return out;
}

void SandboxPrintService::sendToAll(const QString& frame)
{
    // Goes to every open socket, whether trusted or not.
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        it.key()->sendTextMessage(frame);
}

void SandboxPrintService::sendEvent(const QString& type, const Json& event)
{
    Json frame = Json::object();
    frame["type"] = type.toStdString();
    // The event is serialised to a string and nested as a string value, e.g.
    // {"type":"x","event":"{\"a\":1}"}.
    frame["event"] = event.dump();
    sendToAll(QString::fromStdString(frame.dump()));
}

void SandboxPrintService::sendIncompatibleFrame()
{
    // A frame with no uid, result or error.
    sendToAll(QStringLiteral(R"({"hello":"from an older service"})"));
}

void SandboxPrintService::closeAllConnections()
{
    const auto clients = m_clients.keys();
    // The map is emptied and `this` is disconnected from each socket before closing, so the
    // disconnected handler does not run: no clientClosed signal and no second deleteLater.
    m_clients.clear();
    for (QWebSocket* socket : clients) {
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Service stopped"));
        socket->deleteLater();
    }
}

bool SandboxPrintService::setJobFolder(const QString& folder, QString* error)
{
    // Cleared first, so any refusal leaves no folder and storeJob writes no files.
    m_jobFolder.clear();
    const auto refuse = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("Cannot keep print jobs in %1: %2").arg(folder, reason);
        return false;
    };
    constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Made owner-only at once; when something is there already, it is judged as found.
    QDir().mkdir(folder, kOwnerOnly);
    const QFileInfo info(folder);
    // Tested before the other checks, since QFileInfo follows links for exists() and isDir().
    if (info.isSymLink())
        return refuse(QStringLiteral("it is a symbolic link"));
    if (!info.exists())
        return refuse(QStringLiteral("it cannot be made"));
    if (!info.isDir())
        return refuse(QStringLiteral("it is not a folder"));
#ifdef Q_OS_UNIX
    // The folder must belong to the effective user.
    if (info.ownerId() != ::geteuid())
        return refuse(QStringLiteral("it belongs to another user"));
#endif
    // A folder of the user's own that an earlier run made readable to all.
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Permissions are changed only when some group or other bit is set.
    if ((info.permissions() & kOthers) && !QFile::setPermissions(folder, kOwnerOnly))
        return refuse(QStringLiteral("it cannot be made private"));

    // Numbering continues after the highest file found: with "Printer-0007.pdf" present the next
    // job is 8; an empty folder starts at 1.
    static const QRegularExpression numbered(QStringLiteral("-(\\d+)\\.pdf$"));
    int highest = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            highest = std::max(highest, match.captured(1).toInt());
    }
    m_nextJobNumber = highest + 1;
    m_jobFolder = folder;
    return true;
}

bool SandboxPrintService::startDemo(const QString& folder, const QString& trustListFile, quint16 port, QString* error)
{
    // A refused folder stops the demo before any trust, printer or port setting is made.
    if (!setJobFolder(folder, error))
        return false;
    // As a real service: only certificates the user has added to the site
    // list are let in, and each request's signature is checked against them.
    setTrustPolicy(TrustPolicy::Listed);
    setTrustListFile(trustListFile);
    setBlockUntrustedSites(true);
    // setPrinter replaces by name, so a second call keeps the two printers and does not add more.
    setPrinter({QStringLiteral("Sandbox Label Printer 1"), 1500, {}, false});
    setPrinter({QStringLiteral("Sandbox Label Printer 2"), 1500, {}, false});
    // Fails when the port is taken or cannot be bound.
    if (listen(port))
        return true;
    if (error)
        *error = QStringLiteral("port %1 is taken").arg(port);
    return false;
}

void SandboxPrintService::onNewConnection()
{
    // Drains every pending connection in one call.
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        // Parented to the service, so any socket that is still open is deleted along with it.
        socket->setParent(this);
        m_clients.insert(socket, std::make_shared<Client>());
        ++m_connectionsAccepted;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& frame) { onText(socket, frame); });
        // On disconnect the client state is dropped, and the socket is deleted later.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.remove(socket);
            Q_EMIT clientClosed(int(socket->closeCode()), socket->closeReason());
            socket->deleteLater();
        });
        Q_EMIT clientConnected();
    }
}

void SandboxPrintService::onText(QWebSocket* socket, const QString& frame)
{
    // The bare keep-alive text is counted and goes no further, not even to frameReceived.
    if (frame == u"ping") {
        ++m_pingsReceived; // keep-alive
        return;
    }
    // Emitted before parsing, so observers see frames that are not valid JSON as well.
    Q_EMIT frameReceived(frame);
    Json request;
    try {
        request = FrameReader(frame.toStdString()).document();
    } catch (const std::exception&) {
        return; // not JSON: nothing to answer
    }
    if (!request.is_object())
        return;
    // The interceptor sees each parsed object first: a value means the frame is handled (an empty
    // string means no answer at all), and nullopt passes it on to handle().
    if (m_interceptor) {
        const std::optional<QString> replacement = m_interceptor(request);
        if (replacement) {
            if (!replacement->isEmpty())
                socket->sendTextMessage(*replacement);
            return;
        }
    }
    handle(socket, request);
}

void SandboxPrintService::handle(QWebSocket* socket, const Json& request)
{
    // The uid is echoed back as given, or null when it is absent.
    const Json uid = request.value("uid", Json());
    auto client = m_clients.value(socket);
    // A socket that is no longer in m_clients gets no answer.
    if (!client)
        return;
    if (!request.contains("call")) {
        if (!request.contains("certificate"))
            return replyError(socket, uid, QStringLiteral("Missing call"));
        client->certificateSeen = true;
        client->trustedKey.reset();
        const Json& certificate = request["certificate"];
        // TrustPolicy::None never trusts, All trusts any certificate that parses, and any other
        // policy asks isTrusted().
        if (certificate.is_string() && m_trustPolicy != TrustPolicy::None) {
            KeyPtr key;
            const QByteArray der = certificateDer(QByteArray::fromStdString(certificate.get<std::string>()), &key);
            if (!der.isEmpty() && (m_trustPolicy == TrustPolicy::All || isTrusted(der)))
                client->trustedKey = std::move(key);
        }
        // Blocking sends an error for the handshake, but the socket stays open.
        if (m_blockUntrusted && !client->trustedKey) {
            return replyError(socket, uid, QStringLiteral("Connection blocked: the site certificate is not trusted"));
        }
        // Otherwise the handshake completes either way; an untrusted site is refused per request.
        return reply(socket, uid, Json());
    }

    const QString call = text(request["call"]);
    // getVersion is answered before the signature check, so it works without a certificate.
    if (call == u"getVersion")
        return reply(socket, uid, m_version.toStdString());

    // Every other call, unknown names included, needs a valid signature first.
    if (const std::optional<QString> refusal = checkSignature(socket, request)) {
        Q_EMIT requestRefused(call, *refusal);
        return replyError(socket, uid, *refusal);
    }
    if (call == u"printers.find") {
        // A preset answer takes the place of the printer list when one is set.
        if (m_printerListAnswer)
            return reply(socket, uid, *m_printerListAnswer);
        Json names = Json::array();
        for (const Printer& printer : std::as_const(m_printers))
            names.push_back(printer.name.toStdString());
        return reply(socket, uid, names);
    }
    if (call == u"print")
        return handlePrint(socket, uid, request.value("params", Json::object()));
    replyError(socket, uid, QStringLiteral("Unknown call: %1").arg(call));
}

std::optional<QString> SandboxPrintService::checkSignature(QWebSocket* socket, const Json& request) const
{
    auto client = m_clients.value(socket);
    // Refused when no certificate frame came or the certificate was not trusted.
    if (!client || !client->trustedKey)
        return QStringLiteral("Request refused: the site certificate is not trusted");
    const QString signature = text(request.value("signature", Json()));
    if (signature.isEmpty())
        return QStringLiteral("Request refused: the request is not signed");
    if (text(request.value("signAlgorithm", Json())) != u"SHA512")
        return QStringLiteral("Request refused: unsupported signature algorithm");
    // Rebuilt from the frame as received: call, params, timestamp.
    Json signedObject = Json::object();
    signedObject["call"] = request["call"];
    if (request.contains("params"))
        signedObject["params"] = request["params"];
    // The timestamp is always included, as null when absent; e.g.
    // {"call":"print","params":{...},"timestamp":123} is the text that gets hashed.
    signedObject["timestamp"] = request.value("timestamp", Json());
    std::string signedText;
    appendCanonical(signedText, signedObject);
    const QByteArray digest = sha256Hex(signedText);
    // Strict decoding, so any character that is not Base64 leads to "invalid signature".
    const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !verifySha512(client->trustedKey.get(), digest, *decoded))
        return QStringLiteral("Request refused: invalid signature");
    return std::nullopt;
}

void SandboxPrintService::handlePrint(QWebSocket* socket, const Json& uid, const Json& params)
{
    // The name comes from params.printer.name; when it is missing, the empty name gives "Printer
    // not found: ".
    const QString name = params.is_object() && params.contains("printer") && params["printer"].is_object()
                             ? text(params["printer"].value("name", Json()))
                             : QString();
    const Printer* printer = nullptr;
    // setPrinter keeps names unique, so at most one printer matches.
    for (const Printer& candidate : std::as_const(m_printers)) {
        if (candidate.name == name)
            printer = &candidate;
    }
    if (!printer)
        return replyError(socket, uid, QStringLiteral("Printer not found: %1").arg(name));
    // A copy, so the settings stay fixed for this job even if the printer is changed or removed
    // before the timer fires.
    const Printer config = *printer;

    // One job at a time per printer: this one finishes after those before it.
    const qint64 now = m_clock.elapsed();
    // Jobs queue per printer: at 1000 ms, with the printer busy until 2500 and 1500 ms per job,
    // finish is 4000 and the answer comes 3000 ms later.
    const qint64 finish = std::max(now, m_busyUntilMs.value(config.name)) + config.printTimeMs;
    m_busyUntilMs[config.name] = finish;
    // QPointer lets the timer skip sockets that are gone by then.
    QPointer<QWebSocket> target(socket);

    // The count is taken before the increment: with failAfterJobs 2, jobs 0 and 1 print and job 2
    // fails.
    const int handled = m_jobsHandled[config.name]++;
    if (!config.failWith.isEmpty() && handled >= config.failAfterJobs) {
        // A failing job still takes up printer time and is not stored.
        QTimer::singleShot(int(finish - now), this, [this, target, uid, error = config.failWith] {
            if (target)
                replyError(target, uid, error);
        });
        return;
    }

    Job job;
    job.printer = config.name;
    job.options = params.value("options", Json());
    job.data = params.value("data", Json());
    job.receivedAtMs = now;
    // Only the first data item's "data" string becomes the PDF; otherwise the PDF stays empty.
    if (job.data.is_array() && !job.data.empty() && job.data[0].is_object()) {
        const auto content = job.data[0].find("data");
        if (content != job.data[0].end() && content->is_string())
            job.pdf = decodeBase64(content->get_ref<const std::string&>());
    }
    storeJob(std::move(job));
    // Silent printers store the job but never answer.
    if (config.silent)
        return; // the job is taken, the answer never comes

    QTimer::singleShot(int(finish - now), this, [this, target, uid] {
        if (target)
            reply(target, uid, Json());
    });
}

void SandboxPrintService::storeJob(Job job)
{
    if (!m_jobFolder.isEmpty()) {
        // "Sandbox Label Printer 1" becomes "Sandbox-Label-Printer-1".
        static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
        QString stem = job.printer;
        stem.replace(unsafe, QStringLiteral("-"));
        // Never over a file that is there: one of an earlier run, or a link.
        for (;;) {
            // The first file is "Sandbox-Label-Printer-1-0001.pdf"; each attempt uses up a number,
            // and numbers past 9999 simply grow longer.
            const QString path =
                QDir(m_jobFolder)
                    .filePath(QStringLiteral("%1-%2.pdf").arg(stem).arg(m_nextJobNumber++, 4, 10, QLatin1Char('0')));
            QFile file(path);
            // NewOnly fails when anything, a link included, is at the path, so the loop moves on
            // to the next number.
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                file.write(job.pdf);
                break;
            }
            // A failure with nothing at the path is not a name clash, so the loop gives up; the
            // job is still kept in memory.
            if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
                qWarning().noquote() << "Print job not written:" << path << file.errorString();
                break;
            }
        }
    }
    const QString printer = job.printer;
    m_jobs.append(std::move(job));
    // Emitted after the append, so slots can already read the job through jobs().
    Q_EMIT jobStored(printer);
}

void SandboxPrintService::reply(QWebSocket* socket, const Json& uid, const Json& result)
{
    Json frame = Json::object();
    // The uid comes first and then the result, which is null for a handshake or a finished print.
    frame["uid"] = uid;
    frame["result"] = result;
    socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

void SandboxPrintService::replyError(QWebSocket* socket, const Json& uid, const QString& error)
{
    Json frame = Json::object();
    frame["uid"] = uid;
    // Errors use the "error" member in place of "result".
    frame["error"] = error.toStdString();
    socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

} // namespace lanyardo::sandbox
