// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The thin progress rail of lists and bars: 5 pt high, never narrower than
// an 8 pt stub.
Item {
    id: root

    property real progress: 0
    property color tint: DesignTokens.accent

    readonly property real limited: Math.min(Math.max(progress, 0), 1)

    implicitHeight: 5
    height: 5

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: DesignTokens.withOpacity(DesignTokens.progressTrack, 0.7)
    }
    Rectangle {
        objectName: "progressFill"
        height: parent.height
        radius: height / 2
        width: Math.max(root.width * root.limited, 8)
        color: root.tint
        Behavior on width {
            enabled: !DesignTokens.reduceMotion
            NumberAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
        }
    }
}
