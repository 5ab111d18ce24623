import QtQuick
import QtQuick.Layouts
import Lanyardo

// The login screen: one card centred on the muted backdrop.
Rectangle {
    id: view
    color: Theme.mutedBackground

    LoginScreen {
        id: login
        station: Station
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Card {
            id: card
            objectName: "loginCard"
            width: Math.min(448, view.width - 32)
            x: (parent.width - width) / 2
            y: Math.max(32, (view.height - implicitHeight) / 2)
            spacing: 16

            // Header: the maker's logo, the title and the subtitle.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 6
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    implicitHeight: 32
                    // The maker's name stands in while the logo loads or when it cannot be reached.
                    implicitWidth: logo.status === Image.Ready ? logo.paintedWidth : logoText.implicitWidth
                    Image {
                        id: logo
                        anchors.centerIn: parent
                        height: 32
                        fillMode: Image.PreserveAspectFit
                        sourceSize.height: 64
                        source: login.makerLogoUrl
                        visible: status === Image.Ready
                        Accessible.name: "Quillet"
                        Accessible.role: Accessible.Graphic
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: logoText
                        anchors.centerIn: parent
                        visible: logo.status !== Image.Ready
                        text: "Quillet"
                        font.family: Theme.fontFamily
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        color: Theme.primary
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Station.store.t("login.title")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontPageTitle
                    font.weight: Font.Bold
                    color: Theme.foreground
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Station.store.t("login.subtitle")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontSmall
                    color: Theme.mutedForeground
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.platformUrl")
                }
                Input {
                    id: platformUrlField
                    objectName: "platformUrlField"
                    Layout.fillWidth: true
                    focus: true
                    placeholderText: "https://events.example.com"
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    text: login.platformUrl
                    onTextEdited: login.platformUrl = text
                    Accessible.name: Station.store.t("login.platformUrl")
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: !login.manualTokenMode
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.email")
                }
                Input {
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: "name@example.com"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: login.email
                    onTextEdited: login.email = text
                    Accessible.name: Station.store.t("login.email")
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: !login.manualTokenMode
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.password")
                }
                Input {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholderText: "••••••••"
                    echoMode: TextInput.Password
                    passwordCharacter: "•"
                    text: login.password
                    onTextEdited: login.password = text
                    onAccepted: login.submit()
                    Accessible.name: Station.store.t("login.password")
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: !login.manualTokenMode && login.mfaRequired
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.mfaCode")
                }
                Input {
                    id: mfaField
                    objectName: "mfaField"
                    Layout.fillWidth: true
                    placeholderText: "123456"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: login.mfaCode
                    onTextEdited: login.mfaCode = text
                    onAccepted: login.submit()
                    Accessible.name: Station.store.t("login.mfaCode")
                    // The code is what the user types next.
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: Station.store.t("login.mfaHint")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.fontTiny
                    color: Theme.mutedForeground
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: login.manualTokenMode
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.debugAppId")
                }
                Input {
                    objectName: "appIdField"
                    Layout.fillWidth: true
                    placeholderText: "Will be fetched from platform URL"
                    text: login.appId
                    onTextEdited: login.appId = text
                    Accessible.name: Station.store.t("login.debugAppId")
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: login.manualTokenMode
                spacing: 6
                FieldLabel {
                    text: Station.store.t("login.debugToken")
                }
                Input {
                    objectName: "accessTokenField"
                    Layout.fillWidth: true
                    placeholderText: "eyJhbGciOiJIUzI1NiIs…"
                    echoMode: activeFocus ? TextInput.Normal : TextInput.Password
                    text: login.accessToken
                    onTextEdited: login.accessToken = text
                    Accessible.name: Station.store.t("login.debugToken")
                }
            }

            // The error of the last attempt; before any, why the last session
            // ended when the platform refused it.
            Text {
                textFormat: Text.PlainText
                objectName: "loginError"
                Layout.fillWidth: true
                visible: text !== ""
                text: login.error !== "" ? login.error
                      : Station.store.sessionRefused ? Station.store.t("login.sessionEnded") : ""
                font.family: Theme.fontFamily
                font.pixelSize: Theme.fontSmall
                color: Theme.destructive
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Button {
                objectName: "submitButton"
                Layout.fillWidth: true
                text: login.manualTokenMode ? Station.store.t("login.connect")
                    : login.mfaRequired ? Station.store.t("login.buttonMfa") : Station.store.t("login.button")
                busy: login.busy
                enabled: !login.busy
                onClicked: login.submit()
            }

            Button {
                Layout.alignment: Qt.AlignHCenter
                visible: login.manualTokenAvailable
                variant: "link"
                small: true
                text: login.manualTokenMode ? Station.store.t("login.normalMode") : Station.store.t("login.debugMode")
                onClicked: login.manualTokenMode = !login.manualTokenMode
            }

            LanguageSwitcher {
                Layout.alignment: Qt.AlignHCenter
                compact: true
            }
        }
    }
}
