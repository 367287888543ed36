// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A footer button of a sheet: neutral, or primary in the kit's light fill.
Rectangle {
    id: root

    property string text
    property bool primary: false
    signal clicked

    implicitWidth: label.implicitWidth + 28
    implicitHeight: 32
    radius: 8
    color: root.primary ? DesignTokens.primaryFill : (area.pressed ? DesignTokens.fillStrong : DesignTokens.fillControl)
    opacity: area.pressed && root.primary ? 0.85 : 1
    Behavior on color {
        enabled: !DesignTokens.reduceMotion
        ColorAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: DesignTokens.bodyMediumFont
        color: root.primary ? DesignTokens.canvas : DesignTokens.textPrimary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
