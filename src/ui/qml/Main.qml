import QtQuick
import QtQuick.Controls.Basic
import Lanyardo

ApplicationWindow {
    id: window
    objectName: "main"
    title: "Orvanta Lanyardo"
    width: 1280
    height: 960
    visible: true
    color: Theme.background
    font.family: Theme.fontFamily

    AppRoot {
        id: root
    }

    Loader {
        id: screenLoader
        anchors.fill: parent
        // A screen that is not chosen is not kept: its state starts anew each time.
        sourceComponent: {
            switch (root.screen) {
            case "loading": return loadingScreen
            case "startupError": return startupErrorScreen
            default: return placeholderScreen
            }
        }
    }

    Component {
        id: loadingScreen
        LoadingScreen {}
    }
    Component {
        id: startupErrorScreen
        StartupErrorScreen {
            message: root.startupError
            onRetry: root.retryStartup()
        }
    }
    Component {
        id: placeholderScreen
        PlaceholderScreen {
            title: root.screen
        }
    }
}
