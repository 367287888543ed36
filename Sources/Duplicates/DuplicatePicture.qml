// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A loaded picture filled and cropped into its rounded shape. A Rectangle's
// clip keeps to its bounds, not to its radius, and the software scene graph
// has no shader for a mask, so the picture is painted through a Canvas with
// a rounded clip, which every backend draws.
Canvas {
    id: root

    // An image the engine has loaded or is loading, at its own size (the
    // Image beside it, which loads it without a source size): its pixels
    // are the ones this Canvas draws from.
    property string source
    property bool loaded: false
    property size pictureSize: Qt.size(0, 0)
    property real radius: 12

    onSourceChanged: {
        if (root.source.length > 0)
            root.loadImage(root.source)
        root.requestPaint()
    }
    onLoadedChanged: root.requestPaint()
    onPictureSizeChanged: root.requestPaint()
    onImageLoaded: root.requestPaint()
    onWidthChanged: root.requestPaint()
    onHeightChanged: root.requestPaint()

    onPaint: {
        const context = root.getContext("2d")
        context.reset()
        if (!root.loaded || !root.isImageLoaded(root.source) || root.width <= 0 || root.height <= 0)
            return
        const picture = root.pictureSize
        if (picture.width <= 0 || picture.height <= 0)
            return
        // Filled and cropped around the middle, as Image.PreserveAspectCrop.
        const scale = Math.max(root.width / picture.width, root.height / picture.height)
        const cropWidth = root.width / scale
        const cropHeight = root.height / scale
        context.beginPath()
        context.roundedRect(0, 0, root.width, root.height, root.radius, root.radius)
        context.clip()
        context.drawImage(root.source, (picture.width - cropWidth) / 2, (picture.height - cropHeight) / 2,
                          cropWidth, cropHeight, 0, 0, root.width, root.height)
    }
}
