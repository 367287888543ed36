// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Previews

// An invisible layer over the card's content that turns pinches, double
// clicks and zoom turns of the wheel into the card's zoom, and installs the
// key rules for the whole application while the card is shown. A wheel turn
// that is no zoom turn, and every click, reach the content below.
Item {
    id: layer

    required property LightPreviewModel model

    PreviewKeyMonitor {
        model: layer.model
    }

    PinchHandler {
        id: pinch
        target: null
        property real lastScale: 1
        onActiveChanged: pinch.lastScale = 1
        onActiveScaleChanged: {
            if (!pinch.active || !layer.model.isZoomable)
                return
            layer.model.magnify(pinch.activeScale / pinch.lastScale - 1)
            pinch.lastScale = pinch.activeScale
        }
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.DragThreshold
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        onDoubleTapped: {
            if (layer.model.isZoomable)
                layer.model.smartMagnify()
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            wheel.accepted = layer.model.wheel(wheel.modifiers, wheel.pixelDelta.y, wheel.angleDelta.y)
        }
    }
}
