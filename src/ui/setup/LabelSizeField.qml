import QtQuick
import Lanyardo

// A label size in millimetres. Every edit is handed on as typed (`edited`);
// what the user types is never rewritten under the cursor, and once the
// field loses focus it shows the stored value again.
Input {
    id: field
    // The stored size as text.
    property string storedText
    signal edited(string text)

    implicitWidth: 80
    inputMethodHints: Qt.ImhFormattedNumbersOnly
    onTextEdited: field.edited(text)

    Binding on text {
        value: field.storedText
        when: !field.activeFocus
        restoreMode: Binding.RestoreNone
    }
}
