/*
 * Creates, stores and uses the station's RSA key and self-signed certificate with OpenSSL. Both
 * are built in memory first and written through writeFileAtomically, the key owner-only and never
 * over an existing file, so when two processes create them at once both end up using the key that
 * reached the disk. ensureFilesLocked makes whichever file is missing, certificatePem reads the
 * certificate back, and sign loads the key once into m_key. certificatePem and sign take m_mutex,
 * and the Locked helpers rely on the caller holding it. Failures throw Error, with OpenSSL's
 * queued error text when an OpenSSL call failed.
 */
#include "PrintCredentials.h"

#include "AppIdentity.h"
#include "Error.h"
#include "RequestSigning.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace lanyardo {

namespace {

constexpr int kKeyBits = 2048;
// 20 × 365 + 5 = 7305 days, counted from the moment the certificate is made.
constexpr long kCertificateDays = 20 * 365 + 5; // twenty years, leap days included

// Deleters for unique_ptr, so each OpenSSL object is freed on every way out, including when an
// Error is thrown halfway.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Appends the text of OpenSSL's error queue, as signing::openSslError gives it, to `what`.
Error sslFailure(const QString& what)
{
    return Error(what + QStringLiteral(": ") + signing::openSslError());
}

// Points into the memory BIO's buffer and copies it; the BIO still owns those bytes, so the copy
// has to be taken before the BIO is freed.
QByteArray bioContents(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

// PEM with CR LF line ends, as the print service's certificate files are kept.
QByteArray withCrLf(QByteArray pem)
{
    // Folding CR LF to LF first makes the result the same whichever line ends came in; without it
    // an existing CR LF would turn into CR CR LF.
    pem.replace("\r\n", "\n");
    pem.replace("\n", "\r\n");
    return pem;
}

// Writes next to the target and renames, so that a crash never leaves half a
// file; the key file is created owner-only before any byte is written.
// Returns false, writing nothing, when the target exists and `replace` is off:
// another process (the command-line tool) made it first.
bool writeFileAtomically(const QString& path, const QByteArray& content, bool ownerOnly, bool replace)
{
    // A name of its own per process and call: a shared one lets two processes
    // that create the key at once remove or rename each other's file, and one
    // would keep a key in memory that is not the one on disk.
    const QString temporary = QStringLiteral("%1.%2-%3.new")
                                  .arg(path)
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // NewOnly refuses a temporary that already exists instead of writing into it, and the
    // permissions passed to open apply from the file's creation.
    QFile file(temporary);
    const QFileDevice::Permissions permissions =
        ownerOnly
            ? (QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
        throw Error(QStringLiteral("cannot create %1: %2").arg(temporary, file.errorString()));
    // A short write or failed flush removes the temporary before throwing, so no stray .new file
    // is left behind.
    if (file.write(content) != content.size() || !file.flush()) {
        file.close();
        QFile::remove(temporary);
        throw Error(QStringLiteral("cannot write %1: %2").arg(temporary, file.errorString()));
    }
    file.close();
    if (replace) {
        // One step that overwrites: no moment without the file, in which
        // another process would write its own and make this rename fail.
        std::error_code error;
        // std::filesystem::rename replaces an existing target in one step; the UTF-16 paths keep
        // non-ASCII directory names intact.
        std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                                std::filesystem::path(path.toStdU16String()), error);
        if (error) {
            QFile::remove(temporary);
            throw Error(QStringLiteral("cannot rename %1 to %2: %3")
                            .arg(temporary, path, QString::fromLocal8Bit(error.message())));
        }
        return true;
    }
    if (!QFile::rename(temporary, path)) { // never overwrites
        QFile::remove(temporary);
        // A failed rename with the target present counts as losing the race to another process;
        // without the target it is a real error and throws.
        if (QFileInfo::exists(path))
            return false;
        throw Error(QStringLiteral("cannot rename %1 to %2").arg(temporary, path));
    }
    return true;
}

KeyPtr readKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read the signing key %1: %2").arg(path, file.errorString()));
    const QByteArray pem = file.readAll();
    // A read-only memory BIO over the file's bytes; `pem` lives until the function returns, so the
    // BIO never outlives the bytes it reads.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw sslFailure(QStringLiteral("the signing key %1 is not a readable private key").arg(path));
    // sign sets RSA padding on this key, which only an RSA key accepts, so any other key type is
    // refused here.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        throw Error(QStringLiteral("the signing key %1 is not an RSA key").arg(path));
    return key;
}

KeyPtr generateKey()
{
    KeyPtr key(EVP_RSA_gen(kKeyBits));
    if (!key)
        throw sslFailure(QStringLiteral("cannot generate the signing key"));
    return key;
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // PKCS#8, unencrypted: the file's mode protects it.
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw sslFailure(QStringLiteral("cannot encode the signing key"));
    return withCrLf(bioContents(bio.get()));
}

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both this certificate because it is self-signed; the subject key
    // identifier's "hash" is taken from the public key already set on it, so X509_set_pubkey must
    // come before these calls.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw sslFailure(QStringLiteral("cannot build a certificate extension"));
    // X509_add_ext keeps its own copy, so the extension built here is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

QByteArray certificatePemFor(EVP_PKEY* key)
{
    X509Ptr certificate(X509_new());
    if (!certificate)
        throw sslFailure(QStringLiteral("cannot create the certificate"));
    X509_set_version(certificate.get(), X509_VERSION_3);

    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    // At most 127 random bits with the top bit free to be zero: the serial stays positive and fits
    // in 16 bytes without a sign byte.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        throw sslFailure(QStringLiteral("cannot draw a certificate serial number"));

    // Valid from now (an offset of 0 seconds) until kCertificateDays later; the null time argument
    // means the current time.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kCertificateDays, 0, nullptr);
    X509_set_pubkey(certificate.get(), key);

    // The same name serves as subject and issuer, which together with signing by its own key makes
    // the certificate self-signed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto organisation = QByteArray(kCompanyName);
    const auto commonName = QByteArray(kProductName) + " print station";
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(organisation.constData()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");

    // X509_sign returns the signature's length, so only zero or a negative value means failure.
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        throw sslFailure(QStringLiteral("cannot sign the certificate"));

    BioPtr bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1)
        throw sslFailure(QStringLiteral("cannot encode the certificate"));
    return withCrLf(bioContents(bio.get()));
}

} // namespace

PrintCredentials::PrintCredentials(QString configDir)
    : m_dir(std::move(configDir))
{
}

PrintCredentials::~PrintCredentials()
{
    EVP_PKEY_free(m_key);
}

QString PrintCredentials::keyPath() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(kKeyFileName));
}

QString PrintCredentials::certificatePath() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(kCertificateFileName));
}

// Three cases: both files present returns at once; no key makes a fresh pair; a key without a
// certificate rebuilds the certificate from that key.
void PrintCredentials::ensureFilesLocked()
{
    const bool haveKey = QFileInfo::exists(keyPath());
    const bool haveCertificate = QFileInfo::exists(certificatePath());
    if (haveKey && haveCertificate)
        return;
    if (!QDir().mkpath(m_dir))
        throw Error(QStringLiteral("cannot create the directory %1").arg(m_dir));
    if (!haveKey) {
        KeyPtr key = generateKey();
        // The certificate is built before any file is written, so a failure while building leaves
        // the disk as it was.
        const QByteArray certificate = certificatePemFor(key.get());
        // The key is written first and without replacing, which settles a race: only the process
        // whose key file lands writes the certificate and keeps the key in m_key.
        if (writeFileAtomically(keyPath(), keyPem(key.get()), true, false)) {
            // A certificate without its key is of no use: it is replaced.
            writeFileAtomically(certificatePath(), certificate, false, true);
            EVP_PKEY_free(m_key);
            m_key = key.release();
            return;
        }
        // The race was lost and the other process's key is on disk; if its certificate is not
        // there yet, the lines below read that key and build a certificate from it.
        if (QFileInfo::exists(certificatePath()))
            return; // the other process has made both
    }
    KeyPtr key = readKey(keyPath());
    // Written without replacing: if another process writes a certificate first, the call returns
    // false and that file is kept.
    writeFileAtomically(certificatePath(), certificatePemFor(key.get()), false, false);
}

QString PrintCredentials::certificatePem()
{
    std::lock_guard lock(m_mutex);
    ensureFilesLocked();
    QFile file(certificatePath());
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read the certificate %1: %2").arg(certificatePath(), file.errorString()));
    const QByteArray pem = file.readAll();
    // Only the PEM marker is checked; a file that has it is returned as it is, CR LF line ends
    // included.
    if (!pem.contains("-----BEGIN CERTIFICATE-----"))
        throw Error(QStringLiteral("the certificate %1 holds no certificate").arg(certificatePath()));
    return QString::fromLatin1(pem);
}

evp_pkey_st* PrintCredentials::keyLocked()
{
    // Once cached the key is reused and the file is not read again, so a key replaced on disk only
    // takes effect in a new PrintCredentials.
    if (m_key)
        return m_key;
    // With no key file, ensureFilesLocked creates the pair and may leave the new key in m_key; if
    // another process won, m_key stays null and the file that process wrote is read below.
    if (!QFileInfo::exists(keyPath()))
        ensureFilesLocked();
    if (!m_key)
        m_key = readKey(keyPath()).release();
    return m_key;
}

QString PrintCredentials::sign(const QByteArray& text)
{
    std::lock_guard lock(m_mutex);
    EVP_PKEY* key = keyLocked();
    // keyContext belongs to the digest context and is freed with it; it is used here only to
    // choose the padding.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha512(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1)
        throw sslFailure(QStringLiteral("cannot start signing"));
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.constData());
    // With a null buffer this call only reports the maximum size, 256 bytes for a 2048-bit key.
    if (EVP_DigestSign(context.get(), nullptr, &length, data, size_t(text.size())) != 1)
        throw sslFailure(QStringLiteral("cannot size the signature"));
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       size_t(text.size())) != 1)
        throw sslFailure(QStringLiteral("cannot sign"));
    // The second call sets `length` to the bytes actually written, which may be fewer than the
    // size reported first.
    signature.truncate(qsizetype(length));
    // Standard Base64 of 256 bytes is 344 characters: 86 groups of four, the last ending in "==".
    return QString::fromLatin1(signature.toBase64());
}

} // namespace lanyardo
