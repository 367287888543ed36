// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qt5Compat.GraphicalEffects

// A picture cut to a rounded rectangle, filled and cropped around its middle
// (or stretched). A Rectangle's clip keeps to its bounds, not to its radius.
// On a GPU the picture goes through a mask; the software scene graph (a
// computer without a GPU, offscreen) draws no shader effect, so there a
// Canvas with a rounded clip paints it instead, from a copy it loads itself
// (its drawImage reads none of an Image item's own pixels), once that copy
// is there. Nothing shows until the picture is ready.
Item {
    id: root

    property alias source: picture.source
    property alias sourceSize: picture.sourceSize
    property alias asynchronous: picture.asynchronous
    property real radius: 12
    // Image.PreserveAspectCrop or Image.Stretch.
    property alias fillMode: picture.fillMode
    // The picture drawn this many times larger about `zoomOrigin` (in
    // fractions of the shape's size), still cut to the shape.
    property real zoom: 1
    property point zoomOrigin: Qt.point(0.5, 0.5)
    readonly property alias status: picture.status
    // The picture's own size as loaded (its sourceSize bounds it).
    readonly property size pictureSize: Qt.size(picture.implicitWidth, picture.implicitHeight)
    readonly property bool ready: picture.status === Image.Ready
    // Still reading the picture, or the Canvas's copy of it.
    readonly property bool loading: picture.status === Image.Loading || (root.ready && canvas.painting
                                                                          && !canvas.copyLoaded)
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software

    onRadiusChanged: canvas.requestPaint()
    onFillModeChanged: canvas.requestPaint()
    onZoomChanged: canvas.requestPaint()
    onZoomOriginChanged: canvas.requestPaint()

    // The mask takes what this holds, the zoom included: an effect's source
    // is drawn without its own transform.
    Item {
        id: content
        anchors.fill: parent
        visible: false

        Image {
            id: picture
            anchors.fill: parent
            smooth: true
            fillMode: Image.PreserveAspectCrop
            onStatusChanged: canvas.requestPaint()
            transform: Scale {
                origin.x: root.zoomOrigin.x * root.width
                origin.y: root.zoomOrigin.y * root.height
                xScale: root.zoom
                yScale: root.zoom
            }
        }
    }
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: root.radius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: root.ready && !root.software
        source: content
        maskSource: shape
    }
    Canvas {
        id: canvas

        readonly property bool painting: root.software
        // The picture the Canvas holds a copy of: the one shown, followed
        // also when another replaces it without the status changing (a
        // picture read at once); the one before is let go.
        readonly property url shown: root.ready && painting ? picture.source : ""
        property url held
        property bool copyLoaded: false

        onShownChanged: {
            if (String(held).length > 0)
                unloadImage(held)
            held = shown
            copyLoaded = false
            if (String(held).length > 0) {
                loadImage(held)
                copyLoaded = isImageLoaded(held)
            }
            requestPaint()
        }

        anchors.fill: parent
        visible: painting && root.ready
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onImageLoaded: {
            copyLoaded = isImageLoaded(held)
            requestPaint()
        }

        onPaint: {
            const context = getContext("2d")
            context.reset()
            const picturedWidth = picture.implicitWidth
            const picturedHeight = picture.implicitHeight
            if (!root.ready || !copyLoaded || width <= 0 || height <= 0 || picturedWidth <= 0 || picturedHeight <= 0)
                return
            // Stretched, or at one scale that fills the shape, its middle
            // on the shape's; the clip cuts what lies outside.
            let drawnWidth = width
            let drawnHeight = height
            if (root.fillMode !== Image.Stretch) {
                const scale = Math.max(width / picturedWidth, height / picturedHeight)
                drawnWidth = picturedWidth * scale
                drawnHeight = picturedHeight * scale
            }
            // Zoomed about the origin, as the Scale of the mask's picture.
            const originX = root.zoomOrigin.x * width
            const originY = root.zoomOrigin.y * height
            const left = originX + ((width - drawnWidth) / 2 - originX) * root.zoom
            const top = originY + ((height - drawnHeight) / 2 - originY) * root.zoom
            context.beginPath()
            context.roundedRect(0, 0, width, height, root.radius, root.radius)
            context.clip()
            context.drawImage(held, left, top, drawnWidth * root.zoom, drawnHeight * root.zoom)
        }
    }
}
