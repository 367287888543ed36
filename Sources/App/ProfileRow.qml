// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// One installed profile: its name and secondary line, and its removal.
Item {
    id: root

    property string profileName
    property string secondary
    property bool removable
    property bool removing
    signal remove()

    readonly property Localizer strings: AppState.strings

    implicitHeight: Math.max(texts.implicitHeight, trailing.implicitHeight) + 16

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: hover.hovered ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase }
        }
    }
    HoverHandler {
        id: hover
    }

    QivoSymbol {
        id: symbol
        x: 12
        width: 20
        anchors.verticalCenter: parent.verticalCenter
        name: "qivo.profile"
        size: 14
        color: DesignTokens.textTertiary
    }
    Column {
        id: texts
        anchors.left: symbol.right
        anchors.leftMargin: 12
        anchors.right: trailing.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            width: parent.width
            text: root.profileName
            elide: Text.ElideRight
            font.family: DesignTokens.bodyFont.family
            font.pointSize: DesignTokens.bodyFont.pointSize
            font.weight: root.strings.prefersChinese ? Font.Medium : Font.DemiBold
            color: DesignTokens.textPrimary
        }
        Text {
            visible: root.secondary.length > 0
            width: parent.width
            text: root.secondary
            elide: Text.ElideRight
            font: DesignTokens.captionFont
            color: DesignTokens.textTertiary
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: root.removing ? busy.implicitWidth : root.removable ? removeButton.implicitWidth : locked.implicitWidth
        implicitHeight: root.removable ? removeButton.implicitHeight : locked.implicitHeight
        width: implicitWidth
        height: implicitHeight

        BusyIndicator {
            id: busy
            visible: root.removing
            running: visible
            anchors.centerIn: parent
            width: 20
            height: 20
        }
        QivoButton {
            id: removeButton
            objectName: "profileRemove"
            visible: !root.removing && root.removable
            anchors.centerIn: parent
            text: root.strings.localized("profiles.remove")
            onClicked: root.remove()
        }
        Text {
            id: locked
            visible: !root.removing && !root.removable
            anchors.centerIn: parent
            text: root.strings.localized("profiles.locked")
            font: DesignTokens.captionFont
            color: DesignTokens.textTertiary
            ToolTip.visible: lockedHover.hovered
            ToolTip.delay: 600
            ToolTip.text: root.strings.localized("profiles.lockedHelp")
            HoverHandler {
                id: lockedHover
            }
        }
    }
}
