// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Backup.Page

// The size bar of one backup: one rounded tile per category, as wide as the
// bar model says, with the label that fits; the placeholder instead while
// there is nothing to draw.
Item {
    id: root

    required property BackupBreakdownBar bar
    // Shown instead of the bar while it has no tiles, with an optional link.
    property string placeholderText
    property string linkText
    signal linkActivated()

    implicitHeight: root.bar.tileHeight
    Binding {
        target: root.bar
        property: "width"
        value: root.width
    }

    Row {
        objectName: "breakdownPlaceholder"
        visible: root.bar.isEmpty
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.placeholderText
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
            maximumLineCount: 1
        }
        SelectionActionLink {
            objectName: "breakdownLink"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.linkText.length > 0
            text: root.linkText
            onClicked: root.linkActivated()
        }
    }

    Row {
        objectName: "breakdownTiles"
        visible: !root.bar.isEmpty
        height: root.bar.tileHeight
        spacing: 3

        Repeater {
            model: root.bar.tiles
            delegate: Rectangle {
                id: tile
                required property backupTile modelData
                objectName: "tile-" + modelData.id
                width: modelData.width
                height: root.bar.tileHeight
                radius: 8
                color: DesignTokens.withOpacity(modelData.tint, 0.32)

                ToolTip.visible: hover.hovered
                ToolTip.delay: 600
                ToolTip.text: modelData.toolTip
                HoverHandler { id: hover }

                Row {
                    visible: tile.modelData.showsSize
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        visible: tile.modelData.showsTitle
                        text: tile.modelData.title
                        font: DesignTokens.bodyMediumFont
                        color: DesignTokens.textSecondary
                    }
                    Text {
                        text: tile.modelData.sizeText
                        font: DesignTokens.bodyMediumFont
                        color: DesignTokens.textPrimary
                    }
                }
            }
        }
    }
}
