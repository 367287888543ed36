// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Previews
import Qivo.Transfer

// What lies over the page for a file preview: the preparing card with its
// progress (and a Cancel, so a stalled copy never holds the window), the
// failure notice, or the light preview of the copied file.
Item {
    id: cards

    required property TransferPageModel model
    required property Localizer strings
    readonly property TransferPreviews previews: model.previews
    readonly property int previewState: previews.state
    readonly property transferPreviewCardValues card: model.previewCard

    visible: previewState !== TransferPreviews.Idle

    // The preparing card's backdrop does nothing on a click; the failure
    // notice's dismisses it. The light preview brings its own.
    OverlayBackdrop {
        anchors.fill: parent
        visible: cards.previewState === TransferPreviews.Preparing || cards.previewState === TransferPreviews.Failed
        tappable: cards.previewState === TransferPreviews.Failed
        onTapped: cards.previews.dismissPreviewFailure()
    }

    // Preparing.
    ActionPanel {
        objectName: "previewPreparingCard"
        visible: cards.previewState === TransferPreviews.Preparing
        anchors.centerIn: parent
        width: 380
        minHeight: 168
        alignment: Qt.AlignVCenter
        Column {
            width: parent.width
            spacing: 16
            Row {
                spacing: 16
                BusyIndicator {
                    width: 32
                    height: 32
                    visible: cards.previews.progress <= 0
                    running: visible
                }
                Item {
                    width: 32
                    height: 32
                    visible: cards.previews.progress > 0
                    QivoInlineProgress {
                        anchors.centerIn: parent
                        width: 32
                        progress: cards.previews.progress
                        tint: DesignTokens.highlight
                    }
                }
                Column {
                    spacing: 4
                    Text {
                        text: cards.strings.localized("transfer.previewPreparing")
                        font: DesignTokens.headlineFont
                        color: DesignTokens.textPrimary
                    }
                    Text {
                        text: cards.strings.localized("transfer.previewPreparingDetail")
                        font: DesignTokens.captionFont
                        color: DesignTokens.textSecondary
                    }
                }
            }
            QivoButton {
                objectName: "previewCancelButton"
                anchors.right: parent.right
                text: cards.strings.localized("common.cancel")
                onClicked: cards.previews.cancelPreview()
            }
        }
    }

    // Failed.
    ActionPanel {
        objectName: "previewFailureCard"
        visible: cards.previewState === TransferPreviews.Failed
        anchors.centerIn: parent
        width: 380
        Column {
            width: parent.width
            spacing: 12
            Text {
                text: cards.strings.localized("transfer.previewFailed")
                font: DesignTokens.headlineFont
                color: DesignTokens.textPrimary
            }
            Text {
                width: parent.width
                text: cards.previews.message
                font: DesignTokens.bodyFont
                color: DesignTokens.textSecondary
                wrapMode: Text.Wrap
            }
            QivoButton {
                objectName: "previewFailureCloseButton"
                anchors.right: parent.right
                text: cards.strings.localized("common.close")
                onClicked: cards.previews.dismissPreviewFailure()
            }
        }
    }

    // The copied file, in the shared light preview; made anew for each
    // file (its zoom starts at 1) and gone while there is none, so its key
    // handling never outlives it.
    Item {
        objectName: "lightPreview"
        anchors.fill: parent
        visible: cards.previewState === TransferPreviews.Showing
        Repeater {
            model: cards.previewState === TransferPreviews.Showing ? 1 : 0
            QivoLightPreviewOverlay {
                width: cards.width
                height: cards.height
                fileName: cards.card.fileName
                filePath: cards.card.filePath
                fileUrl: cards.card.fileURL
                size: cards.card.size
                revealTitle: cards.card.revealTitle
                accent: DesignTokens.highlight
                lease: cards.previews.lease
                onCloseRequested: cards.previews.closePreview()
            }
        }
    }
}
