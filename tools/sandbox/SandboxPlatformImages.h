#pragma once

#include <QByteArray>

namespace lanyardo::sandbox {

// Pictures of the demo platform, drawn at run time so that no third-party
// image is shipped. The same number always gives the same picture.
class SandboxPlatformImages {
public:
    static constexpr int kPortraitCount = 120;

    // `format` is "png" or "jpg".
    static QByteArray portrait(int number, QByteArrayView format);
    static QByteArray companyLogo(int number, QByteArrayView format);
    static QByteArray eventImage(int number);
    static QByteArray eventLogo(int number);
    static QByteArray platformLogo();
    static QByteArray svgLogo();
    // A GIF89a written by hand: Qt reads GIF but cannot write it.
    static QByteArray gifLogo();
};

} // namespace lanyardo::sandbox
