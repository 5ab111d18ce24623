import QtQuick
import QtQuick.Layouts
import Lanyardo

// Stands in for a screen that is not built yet; offers the way back when
// the screen it replaces has one.
Rectangle {
    id: screen
    property string title
    property bool canGoBack: false
    property string backLabel: Station.store.t("common.back")
    property string backIcon: "arrow-left"
    signal back()

    color: Theme.mutedBackground
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: screen.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.fontPageTitle
            font.weight: Font.Bold
            color: Theme.foreground
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            visible: screen.canGoBack
            variant: "outline"
            iconName: screen.backIcon
            text: screen.backLabel
            onClicked: screen.back()
        }
        LanguageSwitcher {
            Layout.alignment: Qt.AlignHCenter
            compact: true
        }
    }
}
