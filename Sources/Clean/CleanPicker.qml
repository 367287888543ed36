// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Clean

// The thumbnails of an expanded row, each a toggle, with select all / none
// and the way to the media page.
Column {
    id: root

    required property CleanPageModel page
    required property cleanRowValues row

    spacing: 12

    Flow {
        width: parent.width
        spacing: 8

        Repeater {
            // Kept by the cells' ids: a ticked cell or an arrived thumbnail
            // changes its cell item in place.
            model: CleanCellListModel {
                cells: root.row.cells
            }
            delegate: AbstractButton {
                id: cellButton

                // Its item id never changes: the model keeps cells by id.
                required property cleanCell cell

                objectName: "cell:" + cell.id
                width: 64
                height: 64
                padding: 0
                background: null
                hoverEnabled: true
                Accessible.name: cell.name
                Accessible.selected: cell.picked
                ToolTip.text: cell.tooltip
                ToolTip.visible: hovered
                onClicked: root.page.toggleCell(root.row.id, cell.id)
                Component.onCompleted: root.page.requestThumbnail(cell.id)
                Component.onDestruction: root.page.releaseThumbnail(cell.id)

                contentItem: Item {
                    CleanThumbnail {
                        anchors.fill: parent
                        source: cellButton.cell.thumbnail
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: DesignTokens.fillControl
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: cellButton.cell.picked ? "transparent" : DesignTokens.shadow
                    }
                    VideoMark {
                        visible: cellButton.cell.isVideo
                        markScale: VideoMark.Cell
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                    }
                    Rectangle {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 4
                        width: 18
                        height: 18
                        radius: 9
                        color: DesignTokens.shadow
                        QivoSymbol {
                            anchors.centerIn: parent
                            name: cellButton.cell.picked ? "checkmark.circle.fill" : "circle"
                            size: 14
                            color: cellButton.cell.picked ? DesignTokens.accent : DesignTokens.whiteStrong
                        }
                    }
                }
            }
        }
    }

    Row {
        spacing: 8
        QivoButton {
            objectName: "pickerSelect"
            text: root.row.selectTitle
            role: QivoButton.Neutral
            size: QivoButton.Compact
            onClicked: root.page.setAll(root.row.id, !root.row.allPicked)
        }
        QivoButton {
            objectName: "pickerSeeAll"
            text: root.row.seeAllTitle
            role: QivoButton.Neutral
            size: QivoButton.Compact
            onClicked: root.page.seeAll(root.row.id)
        }
    }
}
