#include "PlatformUrl.h"

#include "Error.h"

#include <QUrl>

namespace lanyardo {

QString platformOrigin(const QString& typedUrl)
{
    QString text = typedUrl.trimmed();
    // Only a real scheme counts: a host such as "httpbin.example" still needs one.
    if (!text.startsWith(u"http://", Qt::CaseInsensitive) && !text.startsWith(u"https://", Qt::CaseInsensitive))
        text.prepend(QStringLiteral("https://"));
    // Tolerant, as a browser's address bar: a pasted link whose path or query
    // holds a space or a "|" still names its origin; the host is checked either way.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        throw Error(QStringLiteral("Invalid URL: %1").arg(typedUrl.trimmed()));
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']'; // an IPv6 address keeps its brackets
    QString origin = scheme + QStringLiteral("://") + host;
    const int port = url.port();
    const int defaultPort = scheme == u"http" ? 80 : 443;
    if (port != -1 && port != defaultPort)
        origin += u':' + QString::number(port);
    return origin;
}

} // namespace lanyardo
