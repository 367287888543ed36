// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The dashboard tile of one measured value with a gauge. The caller decides
// every text.
TileSurface {
    id: root

    property string icon
    property string title
    property string aside
    property string value
    property string unit
    property real progress
    property color tint
    property string footer

    implicitHeight: Math.max(150, column.implicitHeight + 12 + footerText.implicitHeight + 32)

    Column {
        id: column
        width: parent.width

        TileHeader { icon: root.icon; title: root.title }
        Item { width: 1; height: 12 }
        Row {
            spacing: root.unit === "%" ? 1 : 5
            Text {
                id: valueText
                objectName: "tileValue"
                text: root.value
                font: DesignTokens.roundedTitle(26)
                color: DesignTokens.textPrimary
            }
            Text {
                anchors.baseline: valueText.baseline
                text: root.unit
                font: DesignTokens.bodySemiboldFont
                color: DesignTokens.textSecondary
            }
            Text {
                objectName: "tileAside"
                visible: root.aside.length > 0
                anchors.baseline: valueText.baseline
                leftPadding: 8
                text: root.aside
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
            }
        }
        Item { width: 1; height: 12 }
        Rectangle {
            width: parent.width
            height: 10
            radius: 5
            color: DesignTokens.barTrack
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, root.progress))
                height: parent.height
                radius: 5
                color: root.tint
            }
        }
    }
    Text {
        id: footerText
        objectName: "tileFooter"
        anchors.bottom: parent.bottom
        width: parent.width
        text: root.footer
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
