// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The about panel: logo, name and version, tagline, the story, and one row
// per page. Its width comes from the fixed content; the story wraps to it.
Item {
    id: root

    readonly property Localizer strings: AppState.strings
    signal closeRequested()

    AboutModel {
        id: about
    }

    readonly property real columnWidth: Math.max(484, header.implicitWidth, rooms.implicitWidth)
    implicitWidth: columnWidth + 56
    implicitHeight: column.implicitHeight + 64

    Column {
        id: column
        x: 28
        y: 32
        width: root.columnWidth

        Row {
            id: header
            spacing: 20
            QivoLogoImage {
                anchors.verticalCenter: parent.verticalCenter
                size: 64
                Accessible.ignored: true
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Row {
                    spacing: 8
                    Text {
                        objectName: "aboutName"
                        text: "Qivo"
                        font: DesignTokens.displayFont
                        color: DesignTokens.textPrimary
                        Accessible.role: Accessible.Heading
                    }
                    TextEdit {
                        objectName: "aboutVersion"
                        anchors.baseline: parent.children[0].baseline
                        text: about.versionText
                        readOnly: true
                        selectByMouse: true
                        font: DesignTokens.numericFont
                        color: DesignTokens.textTertiary
                    }
                }
                Text {
                    text: root.strings.localized("about.tagline")
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textSecondary
                }
            }
        }

        TextEdit {
            objectName: "aboutStory"
            topPadding: 20
            width: parent.width
            text: root.strings.localized("about.story")
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }

        Item {
            width: 1
            height: 24
        }

        Column {
            id: rooms
            spacing: 16
            Repeater {
                model: about
                delegate: Row {
                    id: room
                    required property string title
                    required property string description
                    required property string icon
                    required property bool usesHighlight
                    spacing: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: title + ", " + description

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        radius: 18
                        color: DesignTokens.fillSubtle
                        QivoSymbol {
                            anchors.centerIn: parent
                            name: room.icon
                            size: 16
                            color: room.usesHighlight ? DesignTokens.highlight : DesignTokens.accent
                        }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            text: room.title
                            font.family: DesignTokens.bodyFont.family
                            font.pointSize: DesignTokens.bodyFont.pointSize
                            font.weight: root.strings.prefersChinese ? Font.Medium : Font.DemiBold
                            color: DesignTokens.textPrimary
                        }
                        Text {
                            text: room.description
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                        }
                    }
                }
            }
        }
    }

    ModalCloseButton {
        objectName: "aboutClose"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        onClicked: root.closeRequested()
    }
}
