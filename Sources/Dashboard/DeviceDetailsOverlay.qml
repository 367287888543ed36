// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Dashboard

// The phone's identity, battery and storage, backups, network, hardware and
// identifiers, with copy-as-text and save-as-image.
Item {
    id: root

    required property DashboardModel model
    readonly property dashboardTexts texts: model.texts
    readonly property deviceDetailsValues details: model.details
    // What the last save said: where the image went, or why it did not.
    property string saveNote
    property bool saveFailed
    signal closeRequested

    implicitHeight: header.implicitHeight + body.implicitHeight + 20 + footer.height

    SheetHeader {
        id: header
        width: parent.width
        title: root.texts.detailsTitle
        subtitle: root.details.subtitle
        onCloseClicked: root.closeRequested()
    }
    Flickable {
        id: scroller
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        contentHeight: body.implicitHeight + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: body
            x: 28
            width: parent.width - 56
            spacing: 24
            Repeater {
                model: root.details.sections
                Column {
                    id: section
                    required property detailSection modelData
                    width: body.width
                    spacing: 12
                    Text {
                        text: section.modelData.title
                        font.family: DesignTokens.captionFont.family
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.capitalization: Font.AllUppercase
                        font.letterSpacing: 0.6
                        color: DesignTokens.textSecondary
                    }
                    Grid {
                        columns: 2
                        columnSpacing: 24
                        rowSpacing: 12
                        Repeater {
                            model: section.modelData.rows
                            Row {
                                id: detailRow
                                required property detailRow modelData
                                width: (body.width - 24) / 2
                                spacing: 12
                                Text {
                                    width: root.details.labelWidth
                                    text: detailRow.modelData.label
                                    wrapMode: Text.WordWrap
                                    font: DesignTokens.bodyMediumFont
                                    color: DesignTokens.textTertiary
                                }
                                // A long value (a setup source with its model,
                                // a list of synced data) wraps rather than
                                // losing its middle, as in the saved image.
                                // Values take the face whose digits are of
                                // equal width: the sans face also turns the x
                                // of "0x8130" into a multiplication sign.
                                Text {
                                    objectName: "detailValue"
                                    width: parent.width - root.details.labelWidth - 12
                                    text: detailRow.modelData.value
                                    font: DesignTokens.numericMediumFont
                                    color: DesignTokens.textPrimary
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: 36 + 32
        Rectangle {
            width: parent.width
            height: 1
            color: DesignTokens.hairline
            opacity: scroller.contentHeight > scroller.height + scroller.contentY + 1 ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: DesignTokens.hoverEase } }
        }
        Text {
            objectName: "saveNote"
            visible: root.saveNote.length > 0
            anchors.left: parent.left
            anchors.leftMargin: 28
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - buttons.width - 72
            text: root.saveNote
            font: DesignTokens.captionFont
            color: root.saveFailed ? DesignTokens.destructive : DesignTokens.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            SheetButton {
                objectName: "copyButton"
                text: root.model.detailsCopied ? root.texts.copied : root.texts.copyText
                onClicked: root.model.copyDetails()
            }
            SheetButton {
                objectName: "saveButton"
                text: root.texts.saveImage
                primary: true
                onClicked: root.model.chooseDetailsImageFile()
            }
        }
    }
    Connections {
        target: root.model
        function onDetailsImageSaved(note: string, failed: bool) {
            root.saveNote = note
            root.saveFailed = failed
        }
    }
}
