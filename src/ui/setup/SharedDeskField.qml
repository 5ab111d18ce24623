import QtQuick
import Lanyardo

// A text field of the shared desk database. It shows what is stored whenever
// it is not being typed in; each edit is handed on as typed (`edited`) and,
// when the editing ends (Enter, Tab, a click elsewhere), `finished` has it
// stored. Enter ends the editing here and goes no further.
Input {
    id: field
    property string storedText
    signal edited(string text)
    signal finished()

    onTextEdited: field.edited(text)
    onEditingFinished: field.finished()
    Keys.onReturnPressed: field.finished()
    Keys.onEnterPressed: field.finished()

    Binding on text {
        value: field.storedText
        when: !field.activeFocus
        restoreMode: Binding.RestoreNone
    }
}
