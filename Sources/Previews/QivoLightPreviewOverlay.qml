// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// The light preview over a page: a faint backdrop that closes on a tap and
// the card, centred and sized to the page by its model's rules. The host
// page fills it over its content, shows it while it has a file to preview,
// and clears that file on closeRequested (the close button, Escape, Ctrl+W,
// a tap beside the card).
Item {
    id: overlay

    required property string fileName
    required property string filePath
    required property url fileUrl
    required property real size
    required property string revealTitle
    required property color accent
    property previewLease lease

    readonly property alias model: previewModel

    signal closeRequested

    LightPreviewModel {
        id: previewModel
        fileUrl: overlay.fileUrl
        size: overlay.size
        containerSize: Qt.size(overlay.width, overlay.height)
        onCloseRequested: overlay.closeRequested()
    }

    opacity: 0
    Component.onCompleted: overlay.opacity = 1
    Behavior on opacity {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation {
            duration: DesignTokens.overlayEase
            easing.type: Easing.OutCubic
        }
    }

    Rectangle {
        objectName: "lightPreviewBackdrop"
        anchors.fill: parent
        color: DesignTokens.withOpacity(DesignTokens.black, 0.045)
        MouseArea {
            anchors.fill: parent
            onClicked: overlay.closeRequested()
        }
    }

    QivoLightPreviewSheet {
        id: sheet
        objectName: "lightPreviewSheet"
        anchors.centerIn: parent
        width: previewModel.cardWidth
        height: previewModel.cardHeight
        model: previewModel
        fileName: overlay.fileName
        filePath: overlay.filePath
        fileUrl: overlay.fileUrl
        lease: overlay.lease
        revealTitle: overlay.revealTitle
        accent: overlay.accent
        onCloseRequested: overlay.closeRequested()

        Behavior on width {
            enabled: previewModel.zoomAnimated && !DesignTokens.reduceMotion
            NumberAnimation {
                duration: DesignTokens.quickEase
                easing.type: Easing.OutCubic
            }
        }
        Behavior on height {
            enabled: previewModel.zoomAnimated && !DesignTokens.reduceMotion
            NumberAnimation {
                duration: DesignTokens.quickEase
                easing.type: Easing.OutCubic
            }
        }
    }
}
