// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The password form of an encrypted backup. The typed password stays in
// the field until it is handed to `unlockRequested`; the model ignores an
// empty one.
Item {
    id: root

    property bool wrongPassword: false
    signal unlockRequested(string password)

    implicitHeight: column.implicitHeight + 28

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        spacing: 12

        Text {
            objectName: "unlockMessage"
            width: parent.width
            wrapMode: Text.Wrap
            lineHeight: 1.25
            text: root.wrongPassword ? DesignTokens.localized("restore.wrongPassword")
                                     : DesignTokens.localized("backupBrowse.locked")
            color: root.wrongPassword ? DesignTokens.destructive : DesignTokens.textSecondary
            font: DesignTokens.bodyFont
        }

        Item {
            width: parent.width
            height: 32

            QivoFieldChrome {
                id: chrome
                objectName: "passwordChrome"
                anchors.left: parent.left
                anchors.right: unlockButton.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                chromeHeight: 32
                focused: password.activeFocus
                invalid: root.wrongPassword

                TextInput {
                    id: password
                    objectName: "passwordField"
                    anchors.fill: parent
                    verticalAlignment: TextInput.AlignVCenter
                    echoMode: TextInput.Password
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textPrimary
                    clip: true
                    focus: true
                    Component.onCompleted: forceActiveFocus()
                    onAccepted: root.unlockRequested(text)

                    Text {
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: password.text.length === 0
                        text: DesignTokens.localized("restore.passwordPrompt")
                        font: DesignTokens.bodyFont
                        color: DesignTokens.textTertiary
                        elide: Text.ElideRight
                    }
                }
            }

            QivoButton {
                id: unlockButton
                objectName: "unlockButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: DesignTokens.localized("backupBrowse.unlock")
                role: QivoButton.Primary
                size: QivoButton.Regular
                enabled: password.text.length > 0
                onClicked: root.unlockRequested(password.text)
            }
        }
    }
}
