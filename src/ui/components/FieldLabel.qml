import QtQuick
import Lanyardo

// The label above a form field.
Text {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontBody
    font.weight: Font.Medium
    color: Theme.foreground
    wrapMode: Text.Wrap
}
