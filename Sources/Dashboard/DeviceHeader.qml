import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// The phone's name as a switcher title, and its facts in one line.
Column {
    id: root

    required property DashboardModel model
    readonly property var header: model.header
    readonly property var texts: model.texts

    spacing: 16

    Item {
        id: switcher
        objectName: "deviceSwitcher"
        width: switcherRow.implicitWidth
        height: switcherRow.implicitHeight
        Row {
            id: switcherRow
            spacing: 8
            Text {
                objectName: "modelTitle"
                text: root.header.modelName || ""
                font: DesignTokens.displayFont
                color: DesignTokens.textPrimary
                maximumLineCount: 1
            }
            QivoSymbol {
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
            anchors.fill: parent
            enabled: root.model.switcherIsMenu
            hoverEnabled: true
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.model.openSwitcher(switcher.mapToItem(null, 0, 0, width, height))
        }
    }

    Row {
        spacing: 32
        Item {
            id: nameRow
            objectName: "nameRow"
            width: nameView.implicitWidth
            height: nameView.implicitHeight
            Accessible.description: root.texts.renameHint
            DetailRowView {
                id: nameView
                title: root.texts.deviceName
                value: root.header.name || ""
                showsChevron: true
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.model.rename(nameRow.mapToItem(null, 0, 0, nameRow.width, nameRow.height))
            }
        }
        DetailRowView {
            objectName: "versionRow"
            title: root.texts.iosVersion
            value: root.header.version || ""
            secondary: root.header.updateNotice || ""
        }
        DetailRowView {
            objectName: "capacityRow"
            title: root.texts.capacity
            value: root.header.capacity || ""
        }
        DetailRowView {
            objectName: "colourRow"
            title: root.texts.color
            value: root.header.colour || ""
        }
        Item {
            id: connectionRow
            objectName: "connectionRow"
            width: connectionView.implicitWidth
            height: connectionView.implicitHeight
            DetailRowView {
                id: connectionView
                title: root.texts.connection
                value: root.header.connection || ""
                showsChevron: root.header.connectionOpensCable || false
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.header.connectionOpensCable || false
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: root.model.openCableDialog(connectionRow.mapToItem(null, 0, 0, connectionRow.width, connectionRow.height))
            }
        }
    }
}
