import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as T
import Lanyardo

// The event list: header with the station's controls, the offline notice,
// the event cards and the paging footer, in a centred column.
Rectangle {
    id: view
    color: Theme.background
    signal selectEvent(var event)
    signal openSettings()

    EventListScreen {
        id: screen
        station: Station
    }

    ColumnLayout {
        id: page
        width: Math.min(896, view.width - 48)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 32
        spacing: 16

        // Title on the left, the station's controls on the right; in a narrow window
        // (or a longer language) the controls move below the title and wrap.
        GridLayout {
            id: header
            objectName: "header"
            readonly property bool narrow: titleColumn.implicitWidth + columnSpacing + controls.naturalWidth > width
            Layout.fillWidth: true
            columns: narrow ? 1 : 2
            columnSpacing: 16
            rowSpacing: 12
            ColumnLayout {
                id: titleColumn
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    objectName: "pageTitle"
                    Layout.fillWidth: true
                    text: Station.store.t("events.title")
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontPageTitle
                    font.weight: Font.Bold
                    color: Theme.foreground
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "pageSubtitle"
                    Layout.fillWidth: true
                    text: Station.store.t("events.subtitle")
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    color: Theme.mutedForeground
                }
            }
            Flow {
                id: controls
                objectName: "headerControls"
                // The width of the controls side by side.
                readonly property real naturalWidth: {
                    let total = 0
                    let shown = 0
                    for (let i = 0; i < children.length; ++i) {
                        if (children[i].visible) {
                            total += children[i].width
                            ++shown
                        }
                    }
                    return total + Math.max(0, shown - 1) * spacing
                }
                Layout.fillWidth: header.narrow
                Layout.preferredWidth: header.narrow ? -1 : naturalWidth
                Layout.alignment: Qt.AlignTop | (header.narrow ? Qt.AlignLeft : Qt.AlignRight)
                spacing: 8
                Item {
                    visible: !Station.store.isOnline
                    implicitWidth: offlineBadge.implicitWidth
                    implicitHeight: Theme.controlHeightSmall
                    width: implicitWidth
                    height: implicitHeight
                    Badge {
                        id: offlineBadge
                        objectName: "offlineBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !Station.store.isOnline
                        tone: "notice"
                        iconName: "wifi-off"
                        text: Station.store.t("common.offline")
                    }
                }
                LanguageSwitcher {
                    compact: true
                }
                Button {
                    objectName: "modeButton"
                    // Room for the longer of its two labels, so that switching
                    // never moves the other controls or wraps the row.
                    width: Math.max(implicitWidth, otherModeLabel.implicitWidth)
                    small: true
                    variant: screen.pastMode ? "primary" : "outline"
                    iconName: "calendar"
                    text: screen.pastMode ? Station.store.t("events.showUpcoming") : Station.store.t("events.showPast")
                    onClicked: screen.togglePastMode()
                }
                // Never shown: measures the mode button with its other label.
                Button {
                    id: otherModeLabel
                    visible: false
                    small: true
                    iconName: "calendar"
                    text: screen.pastMode ? Station.store.t("events.showPast") : Station.store.t("events.showUpcoming")
                }
                Button {
                    objectName: "settingsButton"
                    small: true
                    variant: "ghost"
                    iconName: "settings"
                    text: Station.store.t("common.settings")
                    onClicked: view.openSettings()
                }
                Button {
                    objectName: "logoutButton"
                    small: true
                    variant: "ghost"
                    iconName: "log-out"
                    text: Station.store.t("common.logout")
                    onClicked: screen.logout()
                }
            }
        }

        AlertBox {
            objectName: "notice"
            Layout.fillWidth: true
            visible: screen.notice !== ""
            tone: "notice"
            text: screen.notice
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                size: 32
                visible: screen.loading
            }
            Text {
                textFormat: Text.PlainText
                anchors.horizontalCenter: parent.horizontalCenter
                y: 48
                visible: !screen.loading && list.count === 0
                text: Station.store.t("events.noEvents")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontBody
                color: Theme.mutedForeground
            }

            ListView {
                id: list
                objectName: "eventList"
                anchors.fill: parent
                // Room for the hover shadow and the focus ring at the edges.
                anchors.leftMargin: -8
                anchors.rightMargin: -8
                leftMargin: 8
                rightMargin: 8
                topMargin: 4
                bottomMargin: 32
                visible: !screen.loading && count > 0
                clip: true
                spacing: 12
                boundsBehavior: Flickable.StopAtBounds
                model: screen.events
                keyNavigationEnabled: false
                // No current item: with one, the list hands any focus it gets to that card and scrolls to it.
                currentIndex: -1
                T.ScrollBar.vertical: T.ScrollBar {
                    // Shown while the list is longer than the window, hidden otherwise.
                    policy: T.ScrollBar.AlwaysOn
                    visible: size < 1.0
                    contentItem: Rectangle {
                        implicitWidth: 6
                        radius: 3
                        color: Theme.border
                    }
                }
                delegate: EventCard {
                    id: eventCard
                    required property var model
                    required property int index
                    width: ListView.view.width - 16
                    // Tabbing through the cards keeps the focused one in view.
                    onActiveFocusChanged: if (activeFocus) eventCard.ListView.view.positionViewAtIndex(index, ListView.Contain)
                    name: model.name
                    image: model.image
                    dates: model.dates
                    location: model.location
                    onActivated: view.selectEvent(model.event)
                }
                footer: ColumnLayout {
                    width: ListView.view.width - 16
                    spacing: 12
                    Item {
                        implicitHeight: 12
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "eventCount"
                        Layout.alignment: Qt.AlignHCenter
                        text: Station.store.t("events.count", { count: list.count, total: screen.total })
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.fontSmall
                        color: Theme.mutedForeground
                    }
                    Button {
                        id: loadMoreButton
                        objectName: "loadMoreButton"
                        // Set while the list holds this button's focus during a load.
                        property bool refocus: false
                        property bool refocusVisibly: false
                        Layout.alignment: Qt.AlignHCenter
                        visible: list.count < screen.total
                        small: true
                        variant: "outline"
                        busy: screen.loadingMore
                        enabled: !screen.loadingMore
                        text: screen.loadingMore ? Station.store.t("common.loading") : Station.store.t("events.loadMore")
                        onClicked: {
                            // Disabled while loading, the button would pass its focus on to the
                            // first card, which scrolls the list back to the top: the list holds it.
                            if (activeFocus) {
                                refocus = true
                                refocusVisibly = visualFocus
                                list.forceActiveFocus()
                            }
                            screen.loadMore()
                        }
                        onEnabledChanged: {
                            if (!enabled || !refocus)
                                return
                            refocus = false
                            if (!visible || !list.activeFocus)
                                return
                            forceActiveFocus()
                            // Back from the keyboard: the ring shows again.
                            if (refocusVisibly)
                                focusReason = Qt.TabFocusReason
                        }
                    }
                }
            }
        }
    }
}
