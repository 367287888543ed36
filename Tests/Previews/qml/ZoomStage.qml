// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// The zoomable photo view filling a dark viewer, with a controller.
Rectangle {
    id: stage

    required property url source
    readonly property alias view: view
    readonly property alias controller: controller

    color: DesignTokens.black

    ZoomController {
        id: controller
    }

    ZoomableImageView {
        id: view
        anchors.fill: parent
        source: stage.source
        identity: "photo-1"
        pixelSize: Qt.size(1280, 960)
        insetTop: 64
        insetBottom: 64
        insetLeft: 72
        insetRight: 72
        controller: controller
    }
}
