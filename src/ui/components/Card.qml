import QtQuick
import QtQuick.Layouts
import Lanyardo

// A white card: 1 px border, 12 px radius, small shadow, 24 px padding. Its
// children are laid out in a column.
Item {
    id: card
    default property alias content: column.data
    property int padding: 24
    property int spacing: 16
    property bool raised: false
    property color color: Theme.background
    property color borderColor: Theme.border

    implicitWidth: column.implicitWidth + padding * 2
    implicitHeight: column.implicitHeight + padding * 2

    Shadow {
        anchors.fill: parent
        radius: Theme.radiusCard
        raised: card.raised
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusCard
        color: card.color
        border.width: 1
        border.color: card.borderColor
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: card.spacing
    }
}
