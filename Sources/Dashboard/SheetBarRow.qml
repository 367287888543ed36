// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// One row of a sheet list: label (and count), a bar or a note, and a size.
Row {
    id: root

    property string title
    property string count
    property real fraction
    property string size
    property string note
    property color tint

    spacing: 12

    Row {
        width: 150
        spacing: 6
        anchors.verticalCenter: parent.verticalCenter
        Text {
            text: root.title
            font: DesignTokens.bodyMediumFont
            color: DesignTokens.textPrimary
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 150 - (countText.visible ? countText.implicitWidth + 6 : 0))
        }
        Text {
            id: countText
            visible: root.count.length > 0
            text: root.count
            font: DesignTokens.bodyMediumFont
            color: DesignTokens.textSecondary
        }
    }
    Rectangle {
        visible: root.note.length === 0
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - 150 - 72 - 24
        height: 7
        radius: 3.5
        color: DesignTokens.barTrack
        Rectangle {
            width: root.fraction > 0 ? Math.max(parent.height, parent.width * root.fraction) : 0
            height: parent.height
            radius: 3.5
            color: root.tint
        }
    }
    Text {
        visible: root.note.length === 0
        anchors.verticalCenter: parent.verticalCenter
        width: 72
        horizontalAlignment: Text.AlignRight
        text: root.size
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
    }
    Text {
        visible: root.note.length > 0
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - 150 - 12
        text: root.note
        font: DesignTokens.bodyMediumFont
        color: DesignTokens.textSecondary
        elide: Text.ElideRight
    }
}
