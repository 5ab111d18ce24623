import QtQuick
import Lanyardo

// A soft drop shadow drawn with plain rectangles behind a rounded surface.
// Place it as a sibling before the surface and give it the same geometry.
Item {
    id: shadow
    property real radius: Theme.radiusCard
    // false: the resting shadow (0 1 2 / 5 %); true: the raised one (0 4 12 / 8 %).
    property bool raised: false

    Repeater {
        model: shadow.raised ? 6 : 2
        Rectangle {
            required property int index
            readonly property int spread: shadow.raised ? (index + 1) * 2 : index + 1
            x: -spread
            y: -spread + (shadow.raised ? 4 : 1)
            width: shadow.width + spread * 2
            height: shadow.height + spread * 2
            radius: shadow.radius + spread
            color: "transparent"
            border.width: shadow.raised ? 2 : 1
            border.color: Qt.rgba(0, 0, 0, shadow.raised ? 0.08 * (1 - index / 6) / 2 : 0.05 / (index + 1))
        }
    }
}
