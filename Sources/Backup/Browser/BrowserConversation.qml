// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.Backup.Browser
import Qivo.DesignSystem

// A conversation as chat bubbles: the owner's on the right, the others' on
// the left, time headers between bursts and sender names in group chats
// (all decided by the model's rows). Opens at the newest message.
Item {
    id: root

    required property BrowserMessagesModel messages
    readonly property bool below: probe.below

    ListView {
        id: list
        objectName: "conversationList"
        // No current item: nothing here shows one, and a list with one moves an
        // (invisible) highlight after it, a frame at every refresh while it
        // follows the item's size and place.
        currentIndex: -1
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        clip: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        model: root.messages
        ScrollBar.vertical: ScrollBar {}
        header: Item { width: 1; height: 8 }
        footer: Item { width: 1; height: 8 }
        Component.onCompleted: positionViewAtEnd()
        onCountChanged: positionViewAtEnd()

        delegate: Column {
            id: entry

            required property string text
            required property bool fromMe
            required property string headerText
            required property string senderLabel
            required property bool isFirst

            width: ListView.view.width
            spacing: 4

            Text {
                objectName: "timeHeader"
                visible: entry.headerText.length > 0
                width: parent.width
                topPadding: entry.isFirst ? 0 : 12
                bottomPadding: 4
                horizontalAlignment: Text.AlignHCenter
                text: entry.headerText
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
            Text {
                objectName: "senderLabel"
                visible: entry.senderLabel.length > 0
                leftPadding: 12
                rightPadding: 12
                topPadding: 4
                text: entry.senderLabel
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
            Item {
                width: parent.width
                height: bubble.height
                Rectangle {
                    id: bubble
                    objectName: "bubble"
                    anchors.right: entry.fromMe ? parent.right : undefined
                    anchors.left: entry.fromMe ? undefined : parent.left
                    width: Math.min(bubbleText.implicitWidth, 360 - 24) + 24
                    height: bubbleText.implicitHeight + 14
                    radius: 16
                    color: entry.fromMe ? DesignTokens.fillStrong : DesignTokens.fillControl
                    TextEdit {
                        id: bubbleText
                        objectName: "bubbleText"
                        x: 12
                        y: 7
                        width: Math.min(implicitWidth, 360 - 24)
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: entry.text
                        font: DesignTokens.bodyFont
                        color: DesignTokens.textPrimary
                        TextLineSpacing { document: bubbleText.textDocument; spacing: 2 }
                    }
                }
            }
        }
    }
    ScrollBottomProbe {
        id: probe
        flickable: list
    }
}
