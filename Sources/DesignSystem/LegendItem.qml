// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// One legend entry under a bar: dot, title and value on one line, at its
// ideal size.
Row {
    id: root

    property color tint: DesignTokens.accent
    property string title
    property string value

    spacing: 6

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: root.tint
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.value
        font: Qt.font({ family: DesignTokens.numericFont.family, pixelSize: 12 })
        color: DesignTokens.textSecondary
    }
}
