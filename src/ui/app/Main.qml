import QtQuick
import QtQuick.Controls.Basic as T
import Lanyardo

T.ApplicationWindow {
    id: window
    objectName: "main"
    title: "Orvanta Lanyardo"
    width: 1280
    height: 960
    minimumWidth: 720
    minimumHeight: 560
    visible: true
    color: Theme.background
    font.family: Theme.fontFamily

    AppRoot {
        id: root
        station: Station
    }

    Loader {
        id: screenLoader
        objectName: "screenLoader"
        anchors.fill: parent
        // A Loader is a focus scope: without focus the field a screen focuses first gets no keys.
        focus: true
        // A screen that is not chosen is not kept: its state starts anew each time.
        sourceComponent: {
            switch (root.screen) {
            case "loading": return loadingScreen
            case "startupError": return startupErrorScreen
            case "login": return loginScreen
            case "onboarding": return onboardingScreen
            default: return workingScreens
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
        id: loginScreen
        LoginView {}
    }
    Component {
        id: onboardingScreen
        OnboardingView {}
    }

    // The working screens, with the toast area above them. Toasts exist only here.
    Component {
        id: workingScreens
        Item {
            Loader {
                anchors.fill: parent
                focus: true
                sourceComponent: {
                    switch (root.screen) {
                    case "settings": return settingsScreen
                    case "participants": return participantsScreen
                    default: return eventsScreen
                    }
                }
            }
            ToastArea {
                id: toastArea
                objectName: "toastArea"
                anchors.fill: parent
                Connections {
                    target: root
                    function onToastRequested(kind, message) {
                        toastArea.show(kind, message)
                    }
                }
            }
        }
    }
    Component {
        id: eventsScreen
        EventListView {
            onSelectEvent: event => root.selectEvent(event)
            onOpenSettings: root.settingsOpen = true
        }
    }
    Component {
        id: participantsScreen
        ParticipantListView {
            event: root.selectedEvent
            onBack: root.backToEvents()
            onOpenSettings: root.settingsOpen = true
            onToast: (kind, message) => root.notify(kind, message)
        }
    }
    Component {
        id: settingsScreen
        SettingsView {
            onBack: root.settingsOpen = false
        }
    }
}
