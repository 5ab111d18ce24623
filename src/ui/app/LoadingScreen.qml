import QtQuick
import Lanyardo

// Shown while the start-up sequence runs: only the spinner, centred.
Rectangle {
    color: Theme.background
    Spinner {
        anchors.centerIn: parent
        size: 32
    }
}
