import QtQuick
import Lanyardo

// A Lucide icon, 16 px by default, in the colour of the text beside it.
LucideIcon {
    property int size: 16
    width: size
    height: size
    color: Theme.foreground
}
