// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// How many apps, their share of used space and the three largest; the
// whole tile leads to the Apps page.
TileSurface {
    id: root

    required property appsPanelValues panel
    property string title
    property string unitText
    signal clicked

    implicitHeight: Math.max(150, column.implicitHeight + 32)

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    Column {
        id: column
        width: parent.width

        TileHeader { icon: "qivo.apps"; title: root.title }
        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            height: countText.implicitHeight
            Row {
                spacing: 5
                Text {
                    id: countText
                    objectName: "appsCount"
                    text: root.panel.count
                    font: DesignTokens.roundedTitle(26)
                    color: DesignTokens.textPrimary
                }
                Text {
                    anchors.baseline: countText.baseline
                    text: root.unitText
                    font: DesignTokens.bodySemiboldFont
                    color: DesignTokens.textSecondary
                }
            }
            Text {
                objectName: "appsShare"
                visible: root.panel.shareText.length > 0
                anchors.right: parent.right
                y: countText.baselineOffset - baselineOffset
                text: root.panel.shareText
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
            }
        }
        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            // Three caption lines are reserved, so the tile keeps its height.
            height: Math.max(placeholder.implicitHeight, rows.implicitHeight)
            Column {
                id: placeholder
                visible: false
                spacing: 8
                Repeater { model: 3; Text { text: " "; font: DesignTokens.captionFont } }
            }
            Column {
                id: rows
                width: parent.width
                spacing: 8
                Text {
                    objectName: "appsStatus"
                    visible: root.panel.rows.length === 0
                    text: root.panel.status
                    font: DesignTokens.captionFont
                    color: DesignTokens.textSecondary
                }
                Repeater {
                    model: root.panel.rows
                    Row {
                        id: appRow
                        required property appBarRow modelData
                        width: rows.width
                        spacing: 8
                        Text {
                            width: 84
                            anchors.verticalCenter: parent.verticalCenter
                            text: appRow.modelData.name
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                            elide: Text.ElideRight
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 84 - 16 - sizeText.implicitWidth
                            height: 7
                            radius: 3.5
                            color: DesignTokens.barTrack
                            Rectangle {
                                width: appRow.modelData.fraction > 0 ? Math.max(parent.height, parent.width * appRow.modelData.fraction) : 0
                                height: parent.height
                                radius: 3.5
                                color: DesignTokens.storageApps
                            }
                        }
                        Text {
                            id: sizeText
                            anchors.verticalCenter: parent.verticalCenter
                            text: appRow.modelData.sizeText
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                        }
                    }
                }
            }
        }
    }
}
