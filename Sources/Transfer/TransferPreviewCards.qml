import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Transfer

// What lies over the page for a file preview: the preparing card with its
// progress (and a Cancel, so a stalled copy never holds the window), the
// failure notice, or the preview of the copied file.
Item {
    id: cards

    required property TransferViewModel model
    required property Localizer strings
    readonly property int previewState: model.previewState
    readonly property var card: model.revision >= 0 ? model.previewCard() : ({})
    property real zoom: 1.0

    visible: previewState !== 0
    onPreviewStateChanged: if (previewState === 3) zoom = 1.0

    OverlayBackdrop {
        anchors.fill: parent
        tappable: cards.previewState !== 1
        onTapped: {
            if (cards.previewState === 2)
                cards.model.dismissPreviewFailure()
            else if (cards.previewState === 3)
                cards.model.closePreview()
        }
    }

    // Preparing.
    ActionPanel {
        objectName: "previewPreparingCard"
        visible: cards.previewState === 1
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
                    visible: cards.model.previewProgress <= 0
                    running: visible
                }
                Item {
                    width: 32
                    height: 32
                    visible: cards.model.previewProgress > 0
                    QivoInlineProgress {
                        anchors.centerIn: parent
                        width: 32
                        progress: cards.model.previewProgress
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
                onClicked: cards.model.cancelPreview()
            }
        }
    }

    // Failed.
    ActionPanel {
        objectName: "previewFailureCard"
        visible: cards.previewState === 2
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
                text: cards.model.previewMessage
                font: DesignTokens.bodyFont
                color: DesignTokens.textSecondary
                wrapMode: Text.Wrap
            }
            QivoButton {
                anchors.right: parent.right
                text: cards.strings.localized("common.close")
                onClicked: cards.model.dismissPreviewFailure()
            }
        }
    }

    // The copied file.
    ActionPanel {
        id: light
        objectName: "lightPreview"
        visible: cards.previewState === 3
        anchors.centerIn: parent
        width: Math.min(cards.width - 80, 760)
        focus: visible
        Keys.onEscapePressed: cards.model.closePreview()
        Column {
            width: parent.width
            spacing: 12
            Row {
                width: parent.width
                spacing: 8
                Column {
                    width: parent.width - buttons.width - 8
                    spacing: 2
                    Text {
                        width: parent.width
                        text: cards.card.fileName ?? ""
                        font: DesignTokens.headlineFont
                        color: DesignTokens.textPrimary
                        elide: Text.ElideMiddle
                    }
                    Text {
                        width: parent.width
                        text: (cards.card.filePath ?? "") + "  \u00B7  " + (cards.card.sizeText ?? "")
                        font: DesignTokens.captionFont
                        color: DesignTokens.textTertiary
                        elide: Text.ElideMiddle
                    }
                }
                Row {
                    id: buttons
                    spacing: 6
                    QivoButton {
                        size: QivoButton.Compact
                        text: "\u2212"
                        enabled: cards.zoom > 1.0
                        onClicked: cards.zoom = Math.max(1.0, cards.zoom - 0.35)
                    }
                    QivoButton {
                        size: QivoButton.Compact
                        text: "+"
                        enabled: cards.zoom < 1.9
                        onClicked: cards.zoom = Math.min(1.9, cards.zoom + 0.35)
                    }
                    QivoButton {
                        size: QivoButton.Compact
                        role: QivoButton.Tinted
                        tint: DesignTokens.highlight
                        text: cards.card.revealTitle ?? ""
                        onClicked: cards.model.revealPreview()
                    }
                    QivoButton {
                        objectName: "lightPreviewClose"
                        size: QivoButton.Compact
                        text: cards.strings.localized("common.close")
                        onClicked: cards.model.closePreview()
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: Math.min(cards.height - 220, 460)
                radius: 12
                color: DesignTokens.tileFill
                clip: true
                Flickable {
                    anchors.fill: parent
                    contentWidth: width * cards.zoom
                    contentHeight: height * cards.zoom
                    boundsBehavior: Flickable.StopAtBounds
                    Image {
                        id: shown
                        width: parent.width
                        height: parent.height
                        source: cards.previewState === 3 ? (cards.card.fileURL ?? "") : ""
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                    }
                }
                QivoSymbol {
                    anchors.centerIn: parent
                    visible: shown.status !== Image.Ready
                    name: cards.card.icon ?? "qivo.file"
                    size: 48
                    color: DesignTokens.withOpacity(DesignTokens.highlight, 0.86)
                }
            }
        }
    }
}
