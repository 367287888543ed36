// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The header row of a sheet: an optional back button, the title (24 pt, or
// 20 pt beside a back button) with an optional subtitle, and the close
// button at the trailing edge.
Item {
    id: root

    property string title
    property string subtitle
    property bool hasBack: false
    signal back()
    signal close()

    implicitHeight: row.implicitHeight + 24 + 16
    implicitWidth: row.implicitWidth + 56

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 24
        spacing: 16

        ModalBackButton {
            id: backButton
            objectName: "modalBackButton"
            visible: root.hasBack
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.back()
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - closeButton.width - row.spacing - (backButton.visible ? backButton.width + row.spacing : 0)
            spacing: 4

            Text {
                objectName: "modalTitle"
                width: parent.width
                text: root.title
                font: root.hasBack ? DesignTokens.titleFont : DesignTokens.displayFont
                color: DesignTokens.textPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                width: parent.width
                visible: root.subtitle.length > 0
                text: root.subtitle
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        ModalCloseButton {
            id: closeButton
            objectName: "modalCloseButton"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.close()
        }
    }
}
