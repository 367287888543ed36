// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Transfer

// Beside the columns while one file is selected: its tile, name and
// folder, its facts, and the Preview and Export buttons.
Column {
    id: pane

    required property TransferPageModel model
    required property Localizer strings
    required property transferPaneValues pane
    signal exportRequested()

    spacing: 16

    Column {
        width: parent.width
        spacing: 12
        TransferContentPreviewTile {
            objectName: "contentTile"
            width: parent.width
            height: 112
            icon: pane.pane.icon
            thumbnail: pane.pane.thumbnail
            summary: pane.pane.summary
            summaryMono: pane.pane.summaryMono
            isPreparing: pane.pane.preparing
        }
        Column {
            width: parent.width
            spacing: 4
            Text {
                width: parent.width
                text: pane.pane.name
                textFormat: Text.PlainText
                font: DesignTokens.headlineFont
                color: DesignTokens.textPrimary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: pane.pane.location
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
                elide: Text.ElideMiddle
            }
        }
    }

    Column {
        width: parent.width
        spacing: 8
        Repeater {
            model: pane.pane.metrics
            delegate: Item {
                id: metric
                required property transferMetric modelData
                width: pane.width
                height: Math.max(title.implicitHeight, value.implicitHeight)
                Text {
                    id: title
                    text: metric.modelData.title
                    font: DesignTokens.captionFont
                    color: DesignTokens.textTertiary
                }
                Text {
                    id: value
                    anchors.right: parent.right
                    width: Math.min(implicitWidth, parent.width - title.width - 8)
                    horizontalAlignment: Text.AlignRight
                    text: metric.modelData.value
                    font: DesignTokens.captionFont
                    color: DesignTokens.textSecondary
                    elide: Text.ElideMiddle
                }
            }
        }
    }

    QivoButton {
        objectName: "previewButton"
        width: parent.width
        visible: pane.pane.canPreview
        enabled: !pane.pane.previewDisabled
        role: QivoButton.Primary
        text: pane.strings.localized("transfer.preview")
        onClicked: pane.model.openSelectedPreview()
    }
    QivoButton {
        objectName: "paneExportButton"
        width: parent.width
        enabled: pane.model.operationsAllowed
        role: QivoButton.Tinted
        text: pane.strings.localized("transfer.export")
        onClicked: pane.exportRequested()
    }
}
