// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// The bar under the grid: what is selected or what the last export did, and
// the actions of the moment. Every text and condition comes from the bar's
// model; the buttons forward to the page.
Item {
    id: root

    required property MediaActionBarModel model
    required property Localizer strings
    property real progress: 0
    readonly property bool resultHovered: resultLink.hovered

    signal selectRequested()
    signal selectAllRequested()
    signal selectNoneRequested()
    signal doneRequested()
    signal deleteRequested()
    signal exportRequested()
    signal cancelExportRequested()
    signal changeFolderRequested()
    signal openResultRequested()

    implicitHeight: Math.max(38, summary.implicitHeight + 12)

    Column {
        id: summary
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Row {
            spacing: 12
            Text {
                objectName: "barStatus"
                visible: !root.model.resultIsLink
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.statusText
                font: DesignTokens.numericMediumFont
                color: DesignTokens.textSecondary
                ToolTip.visible: root.model.hasResult && statusHover.hovered
                ToolTip.text: root.model.statusTooltip
                HoverHandler {
                    id: statusHover
                }
            }
            AbstractButton {
                id: resultLink
                objectName: "barResultLink"
                visible: root.model.resultIsLink
                anchors.verticalCenter: parent.verticalCenter
                hoverEnabled: true
                contentItem: Text {
                    text: root.model.statusText
                    font: DesignTokens.numericMediumFont
                    color: resultLink.hovered ? DesignTokens.accent : DesignTokens.textSecondary
                }
                background: null
                ToolTip.visible: hovered
                ToolTip.text: root.model.statusTooltip
                Accessible.description: root.strings.localized("media.export.showFiles")
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                onClicked: root.openResultRequested()
            }
            SelectionActionLink {
                objectName: "barChangeFolder"
                visible: root.model.showsChangeFolder
                anchors.verticalCenter: parent.verticalCenter
                text: root.strings.localized("media.export.changeFolder")
                textFont: DesignTokens.bodyMediumFont
                onClicked: root.changeFolderRequested()
            }
            Row {
                objectName: "barPresets"
                visible: root.model.showsPresets
                anchors.verticalCenter: parent.verticalCenter
                SelectionActionLink {
                    text: root.strings.localized("clean.preset.all")
                    textFont: DesignTokens.bodyMediumFont
                    enabled: root.model.allPresetEnabled
                    onClicked: root.selectAllRequested()
                }
                Text {
                    text: " \u00B7 "
                    font: DesignTokens.bodyMediumFont
                    color: DesignTokens.textTertiary
                    Accessible.ignored: true
                }
                SelectionActionLink {
                    text: root.strings.localized("clean.preset.none")
                    textFont: DesignTokens.bodyMediumFont
                    enabled: root.model.nonePresetEnabled
                    onClicked: root.selectNoneRequested()
                }
            }
        }
        Text {
            objectName: "barLocalOnly"
            visible: root.model.showsLocalOnlyNote
            text: root.strings.localized("media.export.localOnly")
            font: DesignTokens.captionFont
            color: DesignTokens.textTertiary
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        QivoButton {
            objectName: "barSelect"
            visible: root.model.showsSelect
            enabled: root.model.selectEnabled
            role: QivoButton.Primary
            size: QivoButton.Form
            text: root.strings.localized("media.selectPhotos")
            onClicked: root.selectRequested()
        }
        MenuCardButton {
            objectName: "barMore"
            visible: root.model.showsMore
            anchors.verticalCenter: parent.verticalCenter
            source: root.model.moreMenu.menuSource
            contentItem: DropdownLabel {
                title: root.strings.localized("common.more")
                size: QivoButton.Form
            }
        }
        QivoButton {
            objectName: "barDone"
            visible: root.model.showsDone
            size: QivoButton.Form
            text: root.strings.localized("common.done")
            onClicked: root.doneRequested()
        }
        QivoButton {
            objectName: "barDelete"
            visible: root.model.showsDelete
            enabled: root.model.deleteEnabled
            role: QivoButton.Primary
            size: QivoButton.Form
            text: root.strings.localized("media.deleteVerified")
            onClicked: root.deleteRequested()
        }
        Row {
            objectName: "barProgress"
            visible: root.model.showsProgress
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            QivoInlineProgress {
                anchors.verticalCenter: parent.verticalCenter
                width: 72
                progress: root.progress
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.strings.localized("media.exporting")
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
            }
            QivoButton {
                objectName: "barCancelExport"
                size: QivoButton.Form
                contentItem: SwapLabel {
                    title: root.strings.localized("common.cancel")
                    reserving: [root.strings.localized("media.export")]
                    font: DesignTokens.bodySemiboldFont
                }
                onClicked: root.cancelExportRequested()
            }
        }
        QivoButton {
            objectName: "barExport"
            visible: root.model.showsExport
            enabled: root.model.exportEnabled
            role: QivoButton.Primary
            size: QivoButton.Form
            contentItem: SwapLabel {
                title: root.model.exportTitle
                reserving: [root.strings.localized("common.cancel")]
                font: DesignTokens.bodySemiboldFont
                color: "black"
            }
            onClicked: root.exportRequested()
        }
    }
}
