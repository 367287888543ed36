import QtQuick
import Qivo.Media.Pages

// The photo at its fitted size, magnified by pinch, Ctrl+wheel, double click
// or the viewer's keys, panned when larger than the view; a horizontal swipe
// at the fitted size steps. The numbers are the viewer model's.
Flickable {
    id: root

    required property MediaPhotoViewerModel viewer
    property real magnification: 1
    readonly property size fitted: viewer.fitSize(viewer.photoSize, width, height)

    signal stepRequested(int offset)

    contentWidth: Math.max(width, fitted.width * magnification + 2 * MediaPhotoViewerModel.FitInsetSide)
    contentHeight: Math.max(height, fitted.height * magnification + 2 * MediaPhotoViewerModel.FitInsetTop)
    interactive: magnification > 1.0001
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    // A new item starts at the fitted size; a better picture of the same one
    // keeps the zoom.
    Connections {
        target: root.viewer
        function onItemIDChanged() {
            root.magnification = 1
            root.contentX = 0
            root.contentY = 0
        }
    }

    function setMagnification(target: real, centerX: real, centerY: real) {
        const next = viewer.clampMagnification(target)
        const ratio = next / magnification
        const focusX = contentX + centerX
        const focusY = contentY + centerY
        magnification = next
        contentX = Math.max(0, Math.min(contentWidth - width, focusX * ratio - centerX))
        contentY = Math.max(0, Math.min(contentHeight - height, focusY * ratio - centerY))
        viewer.updateNeedsFullSize(magnification, fitted.width)
    }
    function zoomStep(zoomIn: bool) {
        setMagnification(viewer.zoomTarget(magnification, zoomIn), width / 2, height / 2)
    }
    function zoomReset() {
        setMagnification(1, width / 2, height / 2)
    }

    Image {
        objectName: "viewerImage"
        x: (root.contentWidth - width) / 2
        y: (root.contentHeight - height) / 2
        width: root.fitted.width * root.magnification
        height: root.fitted.height * root.magnification
        source: root.viewer.imageSource
        visible: root.viewer.showsImage
        cache: false
        smooth: true
        mipmap: true
    }

    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        target: null
        onWheel: (event) => root.setMagnification(root.viewer.wheelMagnification(root.magnification, event.angleDelta.y),
            point.position.x, point.position.y)
    }
    TapHandler {
        onDoubleTapped: (eventPoint) => root.setMagnification(root.magnification > 1.0001 ? 1 : 2,
            eventPoint.position.x, eventPoint.position.y)
    }
    PinchHandler {
        id: pinch
        target: null
        property real startMagnification: 1
        onActiveChanged: startMagnification = root.magnification
        onActiveScaleChanged: root.setMagnification(startMagnification * activeScale, centroid.position.x,
            centroid.position.y)
    }
    DragHandler {
        target: null
        enabled: !root.interactive
        onActiveChanged: {
            if (active)
                return
            const step = root.viewer.swipeStep(translation.x, translation.y, root.magnification)
            if (step !== 0)
                root.stepRequested(step)
        }
    }
}
