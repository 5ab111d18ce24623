#pragma once

#include <QString>

#include <memory>
#include <mutex>

struct evp_pkey_st;

namespace lanyardo {

// The station's own key pair for the print service: an RSA 2048 key and a
// self-signed certificate, generated in the configuration directory the
// first time either is needed and used from then on. The user imports the
// certificate into the print service once; requests are signed with the key.
// Safe to use from several threads.
class PrintCredentials {
public:
    static constexpr auto kKeyFileName = "print-service-key.pem";
    static constexpr auto kCertificateFileName = "print-service-certificate.pem";

    explicit PrintCredentials(QString configDir);
    ~PrintCredentials();
    PrintCredentials(const PrintCredentials&) = delete;
    PrintCredentials& operator=(const PrintCredentials&) = delete;

    QString keyPath() const;
    QString certificatePath() const;

    // The certificate's PEM text (CR LF line ends). Creates the key pair when
    // there is no key yet, and the certificate from an existing key when only
    // the certificate is missing. Throws lanyardo::Error.
    QString certificatePem();

    // RSASSA-PKCS1-v1_5 with SHA-512 over the bytes of `text`, as standard
    // Base64. Throws lanyardo::Error when the key cannot be read or used.
    QString sign(const QByteArray& text);

private:
    void ensureFilesLocked();
    evp_pkey_st* keyLocked();

    QString m_dir;
    std::mutex m_mutex;
    evp_pkey_st* m_key = nullptr; // cached once read
};

} // namespace lanyardo
