// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem

// A label as wide as the widest of the texts its title may take, so a
// button keeps its size when its title changes.
Item {
    id: root

    property string title
    property list<string> reserving
    property font font: DesignTokens.bodyFont
    property color color: DesignTokens.textPrimary

    implicitWidth: Math.max(reserve.implicitWidth, shown.implicitWidth)
    implicitHeight: shown.implicitHeight

    Column {
        id: reserve
        opacity: 0
        Accessible.ignored: true
        Repeater {
            model: root.reserving
            Text {
                required property string modelData
                text: modelData
                font: root.font
            }
        }
    }

    Text {
        id: shown
        anchors.centerIn: parent
        text: root.title
        font: root.font
        color: root.color
        maximumLineCount: 1
    }
}
