// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Previews

// The light preview card: the file as Quick Look draws it, the reveal and
// close buttons at the top-trailing corner and a pill with the file's name
// and size at the bottom-leading one. Its zoom, keys and texts come from
// `model`; the overlay sizes it.
Item {
    id: sheet

    required property LightPreviewModel model
    required property string fileName
    required property string filePath
    required property url fileUrl
    required property string revealTitle
    required property color accent
    property previewLease lease

    signal closeRequested

    // Clicks on the card stay on the card: they never reach the backdrop.
    MouseArea {
        anchors.fill: parent
    }

    // The card's own surface, then the faint shade the content sits on.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: DesignTokens.panelFill
        border.color: DesignTokens.hairline
        border.width: 1
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: DesignTokens.withOpacity(DesignTokens.black, 0.035)
    }

    Item {
        anchors.fill: parent
        clip: true

        QivoQuickLookPreview {
            objectName: "lightPreviewContent"
            anchors.fill: parent
            anchors.topMargin: sheet.model.contentVerticalInset
            anchors.bottomMargin: sheet.model.contentVerticalInset
            anchors.leftMargin: sheet.model.contentHorizontalInset
            anchors.rightMargin: sheet.model.contentHorizontalInset
            url: sheet.fileUrl
            lease: sheet.lease
            accent: sheet.accent
        }
    }

    QivoPreviewInputLayer {
        anchors.fill: parent
        model: sheet.model
    }

    Row {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 10
        spacing: 4

        PreviewToolButton {
            objectName: "lightPreviewReveal"
            symbol: "qivo.folder"
            tint: sheet.accent
            tooltip: sheet.revealTitle
            onClicked: sheet.model.reveal()
        }
        PreviewToolButton {
            objectName: "lightPreviewClose"
            symbol: "xmark"
            tooltip: sheet.model.closeTitle
            onClicked: sheet.closeRequested()
        }
    }

    Rectangle {
        id: pill
        objectName: "lightPreviewPill"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: pillRow.implicitWidth + 20
        height: pillRow.implicitHeight + 12
        radius: 8
        color: DesignTokens.withOpacity(DesignTokens.canvas, 0.34)

        HoverHandler {
            id: pillHover
        }
        ToolTip.text: sheet.filePath
        ToolTip.visible: pillHover.hovered && sheet.filePath.length > 0
        ToolTip.delay: 600

        Row {
            id: pillRow
            anchors.verticalCenter: parent.verticalCenter
            x: 10
            spacing: 8

            QivoSymbol {
                id: pillSymbol
                anchors.verticalCenter: parent.verticalCenter
                name: "qivo.file"
                size: 11
                color: DesignTokens.withOpacity(sheet.accent, 0.9)
            }
            Text {
                objectName: "lightPreviewName"
                anchors.verticalCenter: parent.verticalCenter
                // The pill never outgrows the card: the name gives way, in its middle.
                width: Math.max(0, Math.min(implicitWidth, sheet.width - 40 - 16 - pillSymbol.implicitWidth - sizeLabel.implicitWidth))
                text: sheet.fileName
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                id: sizeLabel
                objectName: "lightPreviewSize"
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.model.sizeText
                font: DesignTokens.numericFont
                color: DesignTokens.textTertiary
                maximumLineCount: 1
            }
        }
    }
}
