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
    property Component placeholder: null

    implicitHeight: root.bar.tileHeight
    Binding {
        target: root.bar
        property: "width"
        value: root.width
    }

    Loader {
        objectName: "breakdownPlaceholder"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        active: root.bar.isEmpty
        sourceComponent: root.placeholder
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
