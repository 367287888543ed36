// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import Qivo.DesignSystem
import Qivo.Previews

// One decoded photo that fits the view less `fitInsets`, zooms by pinch,
// double click and mouse wheel, pans by dragging with the hand cursor and,
// at fit, steps to the previous or next photo by a horizontal trackpad
// swipe. Every rule is the scroll view's (PhotoScrollView); `controller`
// lets buttons and keys around it zoom.
Item {
    id: root

    required property url source
    required property string identity
    // The full-resolution photo's pixels; width 0 when not known.
    property size pixelSize: Qt.size(0, 0)
    // The decoded image's pixels; by default those of the loaded source.
    property size imageSize: Qt.size(photo.implicitWidth, photo.implicitHeight)
    property real insetTop: 0
    property real insetLeft: 0
    property real insetBottom: 0
    property real insetRight: 0
    property ZoomController controller: null

    readonly property alias scrollView: scroll

    signal stepRequested(int delta)
    signal magnified(real magnification, size documentSize)

    clip: true

    PhotoScrollView {
        id: scroll
        viewportSize: Qt.size(root.width, root.height)
        backingScale: root.Window.window ? root.Screen.devicePixelRatio : 0
        reduceMotion: DesignTokens.reduceMotion
        onAnimationRequested: target => {
            zoomAnimation.stop()
            zoomAnimation.to = target
            zoomAnimation.start()
        }
        onStepRequested: delta => root.stepRequested(delta)
        onMagnified: (magnification, documentSize) => root.magnified(magnification, documentSize)
    }

    function configure() {
        scroll.setFitInsets(root.insetTop, root.insetLeft, root.insetBottom, root.insetRight)
        scroll.setPhoto(root.identity, root.imageSize, root.pixelSize)
    }
    onIdentityChanged: {
        pointer.clickedHere = false
        root.configure()
    }
    onImageSizeChanged: root.configure()
    onPixelSizeChanged: root.configure()
    onInsetTopChanged: root.configure()
    onInsetLeftChanged: root.configure()
    onInsetBottomChanged: root.configure()
    onInsetRightChanged: root.configure()
    onControllerChanged: {
        if (root.controller)
            root.controller.view = scroll
    }
    Component.onCompleted: {
        root.configure()
        if (root.controller)
            root.controller.view = scroll
    }

    NumberAnimation {
        id: zoomAnimation
        target: scroll
        property: "liveMagnification"
        duration: 250
        easing.type: Easing.OutCubic
        onFinished: scroll.settleMagnification()
    }

    Image {
        id: photo
        objectName: "zoomablePhoto"
        x: scroll.photoRect.x
        y: scroll.photoRect.y
        width: scroll.photoRect.width
        height: scroll.photoRect.height
        source: root.source
        asynchronous: true
        smooth: true
        mipmap: true
        fillMode: Image.Stretch
    }

    PinchHandler {
        id: pinch
        target: null
        onActiveChanged: pinch.active ? scroll.pinchStarted() : scroll.pinchFinished()
        onActiveScaleChanged: {
            if (pinch.active)
                scroll.pinchUpdated(pinch.activeScale, pinch.centroid.position)
        }
    }

    MouseArea {
        id: pointer
        // A double click zooms only when its first click was on the photo
        // too: the click on a grid tile that opened the viewer is not half
        // of a zoom, and the viewer then opens fitted however it was asked.
        property bool clickedHere: false
        anchors.fill: parent
        cursorShape: scroll.cursorShape
        onPressed: mouse => scroll.pressed(Qt.point(mouse.x, mouse.y))
        onPositionChanged: mouse => scroll.dragged(Qt.point(mouse.x, mouse.y))
        onReleased: {
            pointer.clickedHere = true
            scroll.released()
        }
        onCanceled: scroll.released()
        onDoubleClicked: mouse => {
            if (pointer.clickedHere)
                scroll.doubleClicked(Qt.point(mouse.x, mouse.y))
        }
        onWheel: wheel => {
            scroll.wheel(Qt.point(wheel.x, wheel.y), wheel.angleDelta, wheel.pixelDelta, wheel.phase, wheel.inverted)
        }
    }

    Component.onDestruction: {
        scroll.leftWindow()
        if (root.controller && root.controller.view === scroll)
            root.controller.view = null
    }
}
