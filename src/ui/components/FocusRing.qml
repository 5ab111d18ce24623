import QtQuick
import Lanyardo

// The 3 px soft ring shown around a control that has keyboard focus.
Rectangle {
    property Item target: parent
    property real targetRadius: Theme.radiusControl
    anchors.fill: target
    anchors.margins: -3
    radius: targetRadius + 3
    color: "transparent"
    border.width: 3
    border.color: Qt.rgba(0.64, 0.64, 0.64, 0.5)
}
