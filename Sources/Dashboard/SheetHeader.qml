// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A sheet's header line: title, subtitle and the close control.
Item {
    id: root

    property string title
    property string subtitle
    signal closeClicked

    implicitHeight: 68

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text { objectName: "sheetTitle"; text: root.title; font: DesignTokens.titleFont; color: DesignTokens.textPrimary }
        Text { text: root.subtitle; font: DesignTokens.captionFont; color: DesignTokens.textSecondary }
    }
    Rectangle {
        objectName: "sheetClose"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        height: 26
        radius: 13
        color: closeArea.containsMouse ? DesignTokens.fillStrong : DesignTokens.fillControl
        QivoSymbol { anchors.centerIn: parent; name: "xmark"; size: 11; color: DesignTokens.textSecondary }
        MouseArea {
            id: closeArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.closeClicked()
        }
    }
}
