// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Duplicates

// One duplicate group: its title, the compare link for photo groups, and a
// grid of its members (columns at least 148 wide, 12 apart, rows 16 apart).
Column {
    id: root

    required property DuplicatesPageModel page
    required property string groupID
    required property string title
    required property bool showsCompare
    required property DuplicateTilesModel tiles
    property Component thumbnailCell: null

    readonly property int columns: Math.max(1, Math.floor((width + 12) / (148 + 12)))
    readonly property real tileWidth: (width - (columns - 1) * 12) / columns

    spacing: 8

    Row {
        spacing: 12
        Text {
            objectName: "rowTitle"
            text: root.title
            font: DesignTokens.bodyMediumFont
            color: DesignTokens.textSecondary
        }
        SelectionActionLink {
            objectName: "rowCompare"
            visible: root.showsCompare
            text: root.page.compareTitle
            textFont: DesignTokens.bodyMediumFont
            enabled: root.page.compareEnabled
            onClicked: root.page.compareGroup(root.groupID)
        }
    }

    Grid {
        objectName: "rowTiles"
        width: root.width
        columns: root.columns
        columnSpacing: 12
        rowSpacing: 16

        Repeater {
            model: root.tiles

            DuplicateTile {
                id: tile
                objectName: "tile-" + itemID
                width: root.tileWidth
                thumbnailCell: root.thumbnailCell
                onToggled: root.page.toggle(tile.itemID, root.groupID)
                onMenuRequested: (x, y) => root.page.openTileMenu(tile.itemID, root.groupID, x, y)
                onShown: root.page.tileShown(tile.itemID)
                onHidden: root.page.tileHidden(tile.itemID)
            }
        }
    }
}
