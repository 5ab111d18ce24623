pragma Singleton
import QtQuick

// The look's tokens: one light palette, Inter, 8/10/12 px radii.
QtObject {
    readonly property color background: "#ffffff"
    readonly property color mutedBackground: "#f5f5f5"
    readonly property color foreground: "#0a0a0a"
    readonly property color mutedForeground: "#737373"
    readonly property color primary: "#171717"
    readonly property color primaryForeground: "#fafafa"
    readonly property color secondary: "#f5f5f5"
    readonly property color secondaryForeground: "#171717"
    readonly property color border: "#e5e5e5"
    readonly property color focusRing: "#a3a3a3"
    readonly property color destructive: "#dc2626"
    readonly property color noticeBackground: "#fffbeb"
    readonly property color noticeBorder: "#fde68a"
    readonly property color noticeText: "#92400e"
    readonly property color noticeBadge: "#f59e0b"
    readonly property color scanBackground: "#eff6ff"
    readonly property color scanBorder: "#bfdbfe"
    readonly property color scanText: "#1e40af"
    readonly property color scanAccent: "#3b82f6"
    readonly property color errorBackground: "#fef2f2"
    readonly property color errorBorder: "#fecaca"
    readonly property color errorText: "#991b1b"
    readonly property color success: "#16a34a"

    readonly property color overlay: Qt.rgba(0, 0, 0, 0.5)

    readonly property int radius: 10
    readonly property int radiusCard: 12
    readonly property int radiusControl: 8

    readonly property string fontFamily: "Inter"
    readonly property int fontPageTitle: 24
    readonly property int fontCardTitle: 18
    readonly property int fontBody: 14
    readonly property int fontSmall: 13
    readonly property int fontTiny: 12

    readonly property int controlHeight: 36
    readonly property int controlHeightSmall: 32
    // Short motion only; it never delays a click.
    readonly property int motion: 150
}
