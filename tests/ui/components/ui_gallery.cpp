// ui_gallery: draws the shared building blocks on one page and saves it as a
// PNG, for checking the look by eye. Usage: ui_gallery out.png
#include "UiResources.h"
#include "UiTestEnv.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

// One window with the shared components side by side, in their variants and states. The dialog and
// three toasts are opened in Component.onCompleted, so they are already showing when the capture
// is taken.
static const char* kGallery = R"(
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Lanyardo

Window {
    width: 1100; height: 760; visible: true; color: Theme.mutedBackground
    ColumnLayout {
        x: 24; y: 24; width: 520; spacing: 16
        RowLayout { spacing: 8
            Button { text: "Primary" }
            Button { text: "Outline"; variant: "outline"; iconName: "calendar" }
            Button { text: "Secondary"; variant: "secondary" }
            Button { text: "Ghost"; variant: "ghost"; iconName: "settings" }
            Button { text: "Link"; variant: "link" }
        }
        RowLayout { spacing: 8
            Button { text: "Busy"; busy: true; enabled: false }
            Button { text: "Small"; small: true; variant: "outline" }
            Button { text: "Delete"; variant: "destructive"; small: true }
            Button { text: "Focused"; variant: "outline"; focus: true }
        }
        Input { Layout.fillWidth: true; placeholderText: "Placeholder" }
        Input { Layout.fillWidth: true; text: "Typed text" }
        RowLayout { spacing: 16
            Select { model: [{ text: "Classic", value: "classic" }, { text: "Modern", value: "modern" }] }
            Checkbox { text: "Show QR code"; checked: true }
            Checkbox { text: "Show e-mail" }
        }
        AlertBox { Layout.fillWidth: true; tone: "notice"; text: "Offline - showing cached data" }
        AlertBox { Layout.fillWidth: true; tone: "error"; text: "Failed to fetch participants: 500" }
        AlertBox { Layout.fillWidth: true; tone: "info"; text: "Scan-to-Print is active." }
        RowLayout { spacing: 8
            Badge { tone: "notice"; iconName: "wifi-off"; text: "Offline" }
            Badge { tone: "success"; text: "Connected" }
            Badge { text: "Neutral" }
        }
        Card { Layout.fillWidth: true
            Text { text: "Card title"; font.pixelSize: Theme.fontCardTitle; font.weight: Font.DemiBold }
            Text { text: "Card body"; color: Theme.mutedForeground }
        }
    }
    EventCard { x: 570; y: 24; width: 500; name: "Nordlicht Tech Summit 2027"; dates: "3/15/2025 - 3/16/2025"; location: "Hamburg" }
    Dialog { id: dialog; title: "Print Custom Badge"; description: "Enter the details for a custom badge label."
        Input { Layout.fillWidth: true; placeholderText: "First Name" }
        Button { Layout.alignment: Qt.AlignRight; text: "Print Badge"; iconName: "printer" }
    }
    ToastArea { id: toasts; anchors.fill: parent }
    Component.onCompleted: {
        dialog.open()
        toasts.show("success", "Badge printed on Brother QL-820NWB")
        toasts.show("error", "No printer accepted the badge")
        toasts.show("loading", "Printing badge for Zoë Müller")
    }
}
)";

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Runs before the component is created, so whatever it installs is in place when the gallery's
    // texts are first laid out.
    lanyardo::ui::installUiFonts();
    // Lives until main returns, like the engine and the window, because the captured QML stays
    // live until app.exec() ends.
    lanyardo::test::UiTestEnv env;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // An empty URL gives the inline source no location; the gallery loads nothing by a relative
    // path, so it needs none.
    component.setData(kGallery, QUrl());
    std::unique_ptr<QObject> window(component.create());
    // A component that fails to build prints its errors, unquoted, and ends with exit code 1
    // before any event loop starts.
    if (!window) {
        qCritical().noquote() << component.errorString();
        return 1;
    }
    // Without an argument, the image is written to gallery.png in the working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery.png");
    // The capture waits 800 ms into the event loop rather than running at once. By then the window
    // has been shown and rendered, with the dialog and toasts opened at completion.
    QTimer::singleShot(800, [&] {
        // The cast holds because the gallery's root is a Window. QImage::save picks the format
        // from the suffix, so "out.png" gives a PNG.
        qobject_cast<QQuickWindow*>(window.get())->grabWindow().save(out);
        app.quit();
    });
    // The exit code comes from the loop; after the timer's quit() it is 0.
    return app.exec();
}
