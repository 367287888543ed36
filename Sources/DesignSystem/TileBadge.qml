// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A coloured dot with a short text.
Row {
    id: root

    property string text
    property color tint: DesignTokens.positive

    spacing: 6
    topPadding: 1
    bottomPadding: 1

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: root.tint
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
    }
}
