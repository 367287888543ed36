// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem

// One dialog request drawn as a card: title, paragraphs, labelled rows, an
// optional caller view, an optional text or password fields, and the button
// row. All decisions (validation, answering) belong to the form.
OverlayCardChrome {
    id: root

    required property ActionInterceptForm form
    property real dialogWidth: 380
    property bool compact: false
    // Page overlays without the host's key monitor cancel on Escape here.
    property bool escapeCancels: false

    readonly property real margin: compact ? 20 : 24
    readonly property bool showsButtons: !(compact && !form.hasPrimary)

    cornerRadius: 16
    topWash: false
    width: dialogWidth
    implicitWidth: dialogWidth
    implicitHeight: column.implicitHeight + 2 * margin
    height: implicitHeight

    Component.onCompleted: {
        if (form.hasTextField)
            textField.input.forceActiveFocus()
        else if (form.hasPasswordField)
            passwordField.input.forceActiveFocus()
        else
            root.forceActiveFocus()
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.showsButtons && root.form.hasPrimary && root.form.primaryEnabled
        onActivated: root.form.answerPrimary()
    }
    Shortcut {
        sequence: "Escape"
        enabled: root.escapeCancels && root.showsButtons
        onActivated: root.form.answerSecondary()
    }

    Column {
        id: column
        x: root.margin
        y: root.margin
        width: root.dialogWidth - 2 * root.margin
        spacing: root.compact ? 16 : 20

        Text {
            objectName: "dialogTitle"
            width: parent.width
            text: root.form.title
            font: root.compact ? Qt.font({ family: DesignTokens.bodyFont.family, pixelSize: 13, weight: Font.DemiBold })
                               : DesignTokens.titleFont
            color: DesignTokens.textPrimary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 1.0
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Column {
            id: body
            width: parent.width
            spacing: 12
            visible: children.length > 0 && implicitHeight > 0

            Repeater {
                model: root.form.paragraphs
                Text {
                    required property string modelData
                    objectName: "dialogParagraph"
                    width: body.width
                    text: modelData
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textSecondary
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize + 6
                }
            }

            Column {
                width: body.width
                spacing: 12
                topPadding: 8
                visible: root.form.itemTitles.length > 0
                Repeater {
                    model: root.form.itemTitles.length
                    Item {
                        id: itemRow
                        required property int index
                        width: body.width
                        height: Math.max(itemTitle.implicitHeight, itemValue.implicitHeight)
                        Accessible.name: itemTitle.text + " " + itemValue.text
                        Text {
                            id: itemTitle
                            objectName: "dialogItemTitle"
                            text: root.form.itemTitles[itemRow.index]
                            font: DesignTokens.bodyFont
                            color: DesignTokens.textSecondary
                            width: Math.min(implicitWidth, itemRow.width - 8 - Math.min(itemValue.implicitWidth, itemRow.width / 2))
                            elide: Text.ElideRight
                        }
                        // The body face like its title: a value here is a
                        // name, a place or a date that never changes under
                        // the reader, so it needs no equal-width digits,
                        // and the numeric face (another family) set it
                        // apart from every other text of the dialog.
                        Text {
                            id: itemValue
                            objectName: "dialogItemValue"
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, itemRow.width - itemTitle.width - 8)
                            horizontalAlignment: Text.AlignRight
                            text: root.form.itemValues[itemRow.index]
                            font: DesignTokens.bodyFont
                            color: DesignTokens.textPrimary
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                    }
                }
            }

            Loader {
                width: body.width
                active: root.form.accessory !== null
                visible: active
                sourceComponent: root.form.accessory
            }

            // Each field is shown with 8 pt of space above it; the repetition
            // follows the password directly.
            Item {
                width: body.width
                height: 40
                visible: root.form.hasTextField
                PlainTextField {
                    id: textField
                    y: 8
                    width: parent.width
                    text: root.form.text
                    placeholder: root.form.textPrompt
                    input.objectName: "dialogTextField"
                    onEdited: (text) => root.form.text = text
                }
            }
            Item {
                width: body.width
                height: 40
                visible: root.form.hasPasswordField
                PlainTextField {
                    id: passwordField
                    y: 8
                    width: parent.width
                    secret: true
                    text: root.form.password
                    placeholder: root.form.passwordPrompt
                    input.objectName: "dialogPasswordField"
                    onEdited: (text) => root.form.password = text
                }
            }
            PlainTextField {
                width: body.width
                visible: root.form.confirmsPassword
                secret: true
                text: root.form.repeatedPassword
                placeholder: root.form.passwordAgainPrompt
                input.objectName: "dialogRepeatField"
                onEdited: (text) => root.form.repeatedPassword = text
            }

            Text {
                objectName: "dialogMismatch"
                visible: root.form.showsMismatch
                text: root.form.mismatchText
                font: DesignTokens.captionFont
                color: DesignTokens.destructive
            }
        }

        Row {
            id: buttons
            visible: root.showsButtons
            width: parent.width
            spacing: 8
            readonly property real buttonWidth: root.form.hasPrimary ? (width - spacing) / 2 : width

            DialogButton {
                objectName: "dialogSecondaryButton"
                width: buttons.buttonWidth
                compact: root.compact
                text: root.form.secondaryTitle
                captionColor: DesignTokens.textSecondary
                fillOpacity: 0.07
                onClicked: root.form.answerSecondary()
            }
            DialogButton {
                objectName: "dialogPrimaryButton"
                visible: root.form.hasPrimary
                width: buttons.buttonWidth
                compact: root.compact
                enabled: root.form.primaryEnabled
                text: root.form.primaryTitle
                captionColor: root.form.destructive ? DesignTokens.destructive : DesignTokens.accent
                fillOpacity: 0.14
                onClicked: root.form.answerPrimary()
            }
        }
    }
}
