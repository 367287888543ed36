// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Transfer

// The first row of the page: the source picker, the path bar back to any
// open folder, Export for a selection that is not one file, and Add Files.
// Ctrl+R and coming back to the application re-read the open folder.
Item {
    id: bar

    required property TransferPageModel model
    required property Localizer strings
    readonly property transferToolbarValues values: model.toolbar
    signal exportRequested()
    signal addFilesRequested()

    implicitHeight: 32 + 8

    Row {
        x: 12
        y: 8
        height: 32
        spacing: 24

        MenuCardButton {
            id: picker
            objectName: "sourcePicker"
            anchors.verticalCenter: parent.verticalCenter
            source: bar.model.sourceMenuSource
            contentItem: Row {
                spacing: 8
                Text {
                    text: bar.values.sourceTitle
                    font: DesignTokens.displayFont
                    color: DesignTokens.textPrimary
                }
                QivoSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: 10
                    weight: Font.DemiBold
                    color: DesignTokens.textTertiary
                }
            }
        }

        Row {
            objectName: "pathBar"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Repeater {
                model: bar.values.crumbs
                delegate: Row {
                    id: crumb
                    required property transferCrumb modelData
                    spacing: 6
                    QivoSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: crumb.modelData.chevron
                        name: "chevron.right"
                        size: 10
                        weight: Font.DemiBold
                        color: DesignTokens.textFaint
                    }
                    Text {
                        text: crumb.modelData.title
                        textFormat: Text.PlainText
                        font: DesignTokens.bodyFont
                        color: crumb.modelData.isLast ? DesignTokens.textSecondary : DesignTokens.textTertiary
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: bar.model.browser.showColumn(crumb.modelData.path) }
                    }
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 8
        height: 32
        spacing: 16
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: bar.values.busyNotice
            font: DesignTokens.captionFont
            color: DesignTokens.caution
        }
        QivoButton {
            objectName: "exportButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.values.showsExport
            enabled: bar.model.operationsAllowed
            size: QivoButton.Toolbar
            text: bar.strings.localized("transfer.export")
            onClicked: bar.exportRequested()
        }
        QivoButton {
            objectName: "addFilesButton"
            anchors.verticalCenter: parent.verticalCenter
            role: QivoButton.Primary
            size: QivoButton.Toolbar
            text: bar.strings.localized("transfer.addFiles")
            onClicked: bar.addFilesRequested()
        }
    }

    Shortcut {
        sequence: "Ctrl+R"
        onActivated: bar.model.refreshCurrentFolder()
    }
}
