// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// Free and used space, the split bar and its legend; the whole tile opens
// the storage sheet.
TileSurface {
    id: root

    required property storagePanelValues panel
    property string title
    property string badgeText
    property string cleanLinkText
    signal clicked
    signal cleanClicked

    implicitHeight: column.implicitHeight + 32
    opacity: root.panel.hasFacts ? 1 : 0.9

    MouseArea {
        anchors.fill: parent
        enabled: root.panel.hasFacts
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: header.implicitHeight
            TileHeader {
                id: header
                icon: "qivo.storage"
                title: root.title
                badge: root.panel.isSpaceTight ? root.badgeText : ""
            }
            Rectangle {
                objectName: "cleanLink"
                visible: root.panel.showsCleanLink
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: cleanRow.implicitWidth + 16
                height: cleanRow.implicitHeight + 6
                radius: height / 2
                color: cleanArea.pressed ? DesignTokens.fillStrong : DesignTokens.fillControl
                Row {
                    id: cleanRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text { text: root.cleanLinkText; font: DesignTokens.captionFont; color: DesignTokens.textPrimary }
                    QivoSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"; size: 8; weight: Font.Bold; color: DesignTokens.textTertiary
                    }
                }
                MouseArea {
                    id: cleanArea
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.cleanClicked()
                }
            }
        }
        Item { width: 1; height: 12 }
        Item {
            width: parent.width
            height: freeText.implicitHeight
            Row {
                spacing: 5
                Text {
                    id: freeText
                    objectName: "storageFree"
                    text: root.panel.freeText
                    font: DesignTokens.roundedTitle(26)
                    color: DesignTokens.textPrimary
                }
                Text {
                    anchors.baseline: freeText.baseline
                    text: root.panel.unitText
                    font: DesignTokens.bodySemiboldFont
                    color: DesignTokens.textSecondary
                }
            }
            Text {
                objectName: "storageLine"
                anchors.right: parent.right
                y: freeText.baselineOffset - baselineOffset
                text: root.panel.storageLine
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
            }
        }
        Item { width: 1; height: 12 }
        SegmentBar {
            width: parent.width
            parts: root.panel.segments
            total: root.panel.hasFacts ? root.panel.total : -1
            barHeight: 10
            track: DesignTokens.storageFree
        }
        Item { width: 1; height: root.panel.hasFacts ? 12 : 0 }
        // Entries keep their ideal width and wrap to a second line in a
        // narrow window, rather than running into each other.
        Flow {
            objectName: "storageLegend"
            visible: root.panel.hasFacts
            width: parent.width
            spacing: 16
            Repeater {
                model: root.panel.legend
                LegendItem {
                    required property legendEntry modelData
                    tint: modelData.tint
                    title: modelData.title
                    value: modelData.value
                }
            }
        }
    }
}
