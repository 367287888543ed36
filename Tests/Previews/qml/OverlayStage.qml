// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// A page-like canvas with a grid of tiles and the light preview over it, as
// a host page shows the overlay.
Rectangle {
    id: stage

    required property url fileUrl
    required property string fileName
    property real size: 3481000
    readonly property alias overlay: overlay
    property int closeCount: 0

    color: DesignTokens.canvas

    Grid {
        x: 24
        y: 24
        columns: 8
        spacing: 6
        Repeater {
            model: 40
            Rectangle {
                required property int index
                width: 140
                height: 140
                radius: 6
                color: Qt.hsla((index * 37 % 100) / 100, 0.25, 0.32, 1)
            }
        }
    }

    QivoLightPreviewOverlay {
        id: overlay
        anchors.fill: parent
        fileName: stage.fileName
        filePath: "/DCIM/100APPLE/" + stage.fileName
        fileUrl: stage.fileUrl
        size: stage.size
        revealTitle: "Show in Files"
        accent: DesignTokens.highlight
        onCloseRequested: stage.closeCount += 1
    }
}
