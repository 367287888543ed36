// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Dashboard

// The model name as the switcher's title, and the phone's facts in one
// line. The line keeps to the column: a long name is cut at its end.
Column {
    id: root

    required property DashboardModel model
    readonly property deviceHeaderValues header: model.header
    readonly property dashboardTexts texts: model.texts

    spacing: 16

    Item {
        id: switcher
        objectName: "deviceSwitcher"
        width: Math.min(switcherRow.implicitWidth, root.width)
        height: switcherRow.implicitHeight
        Row {
            id: switcherRow
            spacing: 8
            Text {
                objectName: "modelTitle"
                width: Math.max(0, Math.min(implicitWidth, root.width - (switcherChevron.visible ? switcherChevron.width + 8 : 0)))
                text: root.header.modelName
                font: DesignTokens.displayFont
                color: DesignTokens.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            QivoSymbol {
                id: switcherChevron
                visible: root.model.switcherIsMenu
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 10
                weight: Font.DemiBold
                color: switcherArea.containsMouse ? DesignTokens.textSecondary : DesignTokens.textTertiary
                Behavior on color {
                    enabled: !DesignTokens.reduceMotion
                    ColorAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
                }
            }
        }
        MouseArea {
            id: switcherArea
            objectName: "switcherArea"
            anchors.fill: parent
            enabled: root.model.switcherIsMenu
            hoverEnabled: true
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            ToolTip.text: root.texts.switchHelp
            ToolTip.visible: enabled && containsMouse
            ToolTip.delay: 600
            onClicked: root.model.openSwitcher(switcher.mapToItem(null, 0, 0, width, height))
        }
    }

    // The gaps close up (down to 12) before the name has to give way, so a
    // narrow column still shows the name's start.
    TextMetrics {
        id: nameMetrics
        font: DesignTokens.bodyFont
        text: root.header.name
    }

    Row {
        id: facts
        objectName: "factsRow"
        spacing: Math.max(12, Math.min(32, (root.width - versionRow.width - capacityRow.width - colourRow.width
                                             - connectionRow.width - Math.min(nameMetrics.advanceWidth + 16, 160)) / 4))
        Item {
            id: nameRow
            objectName: "nameRow"
            width: nameView.width
            height: nameView.implicitHeight
            Accessible.description: root.texts.renameHint
            DetailRowView {
                id: nameView
                // The name gives way: the other facts keep their width.
                maximumWidth: Math.max(0, root.width - facts.spacing * 4 - versionRow.width - capacityRow.width
                                          - colourRow.width - connectionRow.width)
                title: root.texts.deviceName
                value: root.header.name
                showsChevron: true
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.model.rename(nameRow.mapToItem(null, 0, 0, nameRow.width, nameRow.height))
            }
        }
        DetailRowView {
            id: versionRow
            objectName: "versionRow"
            title: root.texts.iosVersion
            value: root.header.version
            secondary: root.header.updateNotice
        }
        DetailRowView {
            id: capacityRow
            objectName: "capacityRow"
            title: root.texts.capacity
            value: root.header.capacity
        }
        DetailRowView {
            id: colourRow
            objectName: "colourRow"
            title: root.texts.color
            value: root.header.color
        }
        Item {
            id: connectionRow
            objectName: "connectionRow"
            width: connectionView.implicitWidth
            height: connectionView.implicitHeight
            DetailRowView {
                id: connectionView
                title: root.texts.connection
                value: root.header.connection
                showsChevron: root.header.connectionOpensCable
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.header.connectionOpensCable
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: root.model.openCableDialog(connectionRow.mapToItem(null, 0, 0, connectionRow.width, connectionRow.height))
            }
        }
    }
}
