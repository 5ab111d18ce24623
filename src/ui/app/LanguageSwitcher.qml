import QtQuick
import Lanyardo

// The language choice: "English" and "Deutsch", each in its own language.
// Compact: as wide as its content and small; otherwise it fills its container.
Select {
    id: control
    property bool compact: false

    small: compact
    Accessible.name: Station.store.t("settings.language")
    model: [
        { value: "en", text: "English" },
        { value: "de", text: "Deutsch" }
    ]
    currentIndex: Station.store.language === "de" ? 1 : 0
    onActivated: index => Station.store.language = model[index].value
    // Wide enough for the longer name, so that neither is cut.
    implicitWidth: compact ? Math.ceil(Math.max(english.advanceWidth, german.advanceWidth)) + 12 + 32 : 200

    TextMetrics {
        id: english
        font: control.font
        text: "English"
    }
    TextMetrics {
        id: german
        font: control.font
        text: "Deutsch"
    }
}
