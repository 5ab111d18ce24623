import QtQuick

// The loader icon, turning once per second.
Icon {
    name: "loader-circle"
    color: Theme.mutedForeground
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: visible
    }
}
