// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A capsule gauge: the tint at 0.12 as track, the tint filled to `progress`
// (limited to 0…1), of a fixed height centred in the space offered.
Item {
    id: root

    property real progress: 0
    property color tint: DesignTokens.accent
    property real barHeight: 6

    readonly property real limited: Math.min(Math.max(progress, 0), 1)

    implicitHeight: barHeight

    Rectangle {
        id: track
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: root.barHeight
        radius: height / 2
        color: DesignTokens.withOpacity(root.tint, 0.12)
    }
    Rectangle {
        objectName: "gaugeFill"
        anchors.verticalCenter: parent.verticalCenter
        width: root.width * root.limited
        height: root.barHeight
        radius: height / 2
        color: root.tint
        visible: width > 0
    }
}
