// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.Backup.Browser
import Qivo.DesignSystem

// Components and delegates here reach the outer ids; qmllint 6.4 accepts
// that only under `pragma ComponentBehavior: Bound`, which Qt 6.4 refuses
// for Loader components (as the root view notes), so this one check is off.
// qmllint disable unqualified

// One opened item: a contact card, a note or a conversation, with the
// export of that one record in the footer.
Item {
    id: root

    required property BrowserRecordPage page
    required property BrowserKindExports exports
    readonly property bool recordBelow: {
        switch (root.page.body) {
        case BrowserRecordPage.Body.Fields:
        case BrowserRecordPage.Body.Text:
            return scrollProbe.below
        case BrowserRecordPage.Body.Messages:
            return conversation.item ? (conversation.item as BrowserConversation).below : false
        }
        return false
    }

    implicitHeight: 440

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top

        BrowserStatusView {
            objectName: "recordStatus"
            anchors.fill: parent
            visible: root.page.phase !== BrowserLoading.Phase.Ready
            title: root.page.phase === BrowserLoading.Phase.Loading ? DesignTokens.localized("media.loading")
                                                                    : DesignTokens.localized("backupBrowse.unreadable")
            showsSpinner: root.page.phase === BrowserLoading.Phase.Loading
        }

        Flickable {
            id: scroll
            objectName: "recordScroll"
            anchors.fill: parent
            visible: root.page.body === BrowserRecordPage.Body.Fields || root.page.body === BrowserRecordPage.Body.Text
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: (root.page.body === BrowserRecordPage.Body.Fields ? card.height : note.height) + 16
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: card
                objectName: "contactCard"
                visible: root.page.body === BrowserRecordPage.Body.Fields
                x: 28
                y: 8
                width: scroll.width - 56
                spacing: 16

                BrowserAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 72
                    initial: root.page.initial
                    fallback: "qivo.contact"
                    photo: root.page.photo
                }
                Rectangle {
                    width: parent.width
                    height: fields.implicitHeight + 32
                    radius: 12
                    color: DesignTokens.tileFill
                    border.width: 0.5
                    border.color: DesignTokens.tileStroke

                    Column {
                        id: fields
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 12
                        Repeater {
                            model: root.page.fields
                            delegate: Row {
                                id: field
                                required property string label
                                required property string value
                                width: fields.width
                                spacing: 16
                                Text {
                                    width: 64
                                    text: field.label
                                    font: DesignTokens.captionFont
                                    color: DesignTokens.textTertiary
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    anchors.baseline: fieldValue.baseline
                                }
                                TextEdit {
                                    id: fieldValue
                                    width: field.width - 64 - 16
                                    readOnly: true
                                    selectByMouse: true
                                    wrapMode: TextEdit.Wrap
                                    text: field.value
                                    font: DesignTokens.bodyFont
                                    color: DesignTokens.textPrimary
                                    TextLineSpacing { document: fieldValue.textDocument; spacing: 4 }
                                }
                            }
                        }
                    }
                }
            }

            Column {
                id: note
                objectName: "noteBody"
                visible: root.page.body === BrowserRecordPage.Body.Text
                x: 28
                y: 8
                width: scroll.width - 56
                spacing: 12
                Text {
                    visible: text.length > 0
                    text: root.page.modifiedText
                    font: DesignTokens.captionFont
                    color: DesignTokens.textTertiary
                }
                TextEdit {
                    id: noteText
                    objectName: "noteText"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: root.page.text
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textPrimary
                    TextLineSpacing { document: noteText.textDocument; spacing: 4 }
                }
            }
        }
        ScrollBottomProbe {
            id: scrollProbe
            flickable: scroll
        }

        Loader {
            id: conversation
            anchors.fill: parent
            active: root.page.body === BrowserRecordPage.Body.Messages
            sourceComponent: BrowserConversation {
                messages: root.page.messages
            }
        }
    }

    BrowserFooter {
        id: footer
        objectName: "recordFooter"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        line: root.recordBelow && root.page.body !== BrowserRecordPage.Body.None

        Text {
            objectName: "recordExportFailed"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: root.page.exportFailed
            text: DesignTokens.localized("backupBrowse.recordExportFailed")
            font: DesignTokens.captionFont
            color: DesignTokens.destructive
        }
        QivoButton {
            objectName: "recordExportButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.page.exportTitle
            role: QivoButton.Primary
            size: QivoButton.Form
            enabled: root.page.canExport
            onClicked: root.exports.chooseFolderForRecord()
        }
    }
}
