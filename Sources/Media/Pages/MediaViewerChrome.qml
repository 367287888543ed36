// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// The viewer's controls: the top bar with name, facts, status, reveal and
// close, and the previous and next buttons at the sides.
Item {
    id: root

    required property MediaPhotoViewerModel viewer
    required property Localizer strings

    signal stepRequested(int offset)
    signal closeRequested()

    Rectangle {
        objectName: "topShade"
        width: parent.width
        height: 128
        gradient: Gradient {
            GradientStop {
                position: 0
                color: DesignTokens.shadow
            }
            GradientStop {
                position: 1
                color: "transparent"
            }
        }
    }

    Item {
        objectName: "topBar"
        x: 88
        width: parent.width - 88 - 20
        height: 64

        Row {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            width: parent.width - buttons.width - 12

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                width: Math.min(implicitWidth, parent.width - status.width - 12)
                Text {
                    objectName: "viewerTitle"
                    width: Math.min(implicitWidth, parent.parent.width - status.width - 12)
                    text: root.viewer.title
                    font: DesignTokens.headlineFont
                    color: DesignTokens.textPrimary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Text {
                    objectName: "viewerInfo"
                    text: root.viewer.infoLine
                    font: DesignTokens.captionFont
                    color: DesignTokens.textTertiary
                    maximumLineCount: 1
                }
            }
            Item {
                id: status
                anchors.verticalCenter: parent.verticalCenter
                width: spinner.visible ? spinner.width : failed.visible ? failed.implicitWidth : 0
                height: 20
                BusyIndicator {
                    id: spinner
                    objectName: "viewerSpinner"
                    visible: root.viewer.previewRunning
                    running: visible
                    width: 20
                    height: 20
                }
                Text {
                    id: failed
                    objectName: "viewerFailed"
                    visible: !root.viewer.previewRunning && root.viewer.previewFailed
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strings.localized("media.previewFailed")
                    font: DesignTokens.captionFont
                    color: DesignTokens.textTertiary
                }
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            QivoButton {
                objectName: "viewerReveal"
                visible: root.viewer.showsReveal
                text: root.strings.localized("media.previewReveal")
                onClicked: root.viewer.reveal()
            }
            QivoButton {
                objectName: "viewerClose"
                contentItem: QivoSymbol {
                    name: "xmark.circle.fill"
                    size: 13
                    color: DesignTokens.textPrimary
                }
                ToolTip.visible: hovered
                ToolTip.text: root.strings.localized("common.close")
                onClicked: root.closeRequested()
            }
        }
    }

    component StepButton: AbstractButton {
        id: step
        required property string symbol
        width: 36
        height: 36
        anchors.verticalCenter: parent.verticalCenter
        background: Rectangle {
            radius: 18
            color: DesignTokens.fillControl
        }
        contentItem: QivoSymbol {
            name: step.symbol
            size: 15
            weight: Font.DemiBold
            color: DesignTokens.textSecondary
        }
        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    StepButton {
        objectName: "viewerPrevious"
        x: 20
        symbol: "chevron.left"
        opacity: root.viewer.hasPrevious ? 1 : 0
        enabled: root.viewer.hasPrevious
        onClicked: root.stepRequested(-1)
    }
    StepButton {
        objectName: "viewerNext"
        x: root.width - 20 - width
        symbol: "chevron.right"
        opacity: root.viewer.hasNext ? 1 : 0
        enabled: root.viewer.hasNext
        onClicked: root.stepRequested(1)
    }
}
