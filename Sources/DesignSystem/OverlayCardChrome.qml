// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as GE

// The chrome of every floating card: fill, optional top wash, border and
// drop shadow, in the card outline (with an optional pointer). Adds no inner
// margin; clicks on the card never reach what lies behind it.
Item {
    id: root

    property real cornerRadius: 16
    property bool topWash: false
    property cardPointer pointer
    default property alias content: contentHolder.data

    readonly property bool solid: DesignTokens.reduceTransparency
    readonly property bool contrast: DesignTokens.increasedContrast

    CardOutline {
        id: outline
        size: Qt.size(root.width, root.height)
        radius: root.cornerRadius
        pointer: root.pointer
        lineWidth: root.contrast ? 1.0 : 0.5
        margin: root.pointerRoom
    }
    // Room around the card for the pointer, so layers do not cut it off.
    readonly property real pointerRoom: 8

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = false
    }

    Shape {
        id: fill
        x: -root.pointerRoom
        y: -root.pointerRoom
        width: root.width + 2 * root.pointerRoom
        height: root.height + 2 * root.pointerRoom
        visible: false
        layer.enabled: true
        layer.samples: 4

        // Without a live blur the material is a translucent canvas under the
        // card colour; with reduce transparency the card colour is laid twice.
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            fillColor: root.solid ? DesignTokens.cardFill : DesignTokens.withOpacity(DesignTokens.canvas, 0.9)
            PathSvg { path: outline.outline }
        }
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            fillColor: DesignTokens.cardFill
            PathSvg { path: outline.outline }
        }
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.WindingFill
            fillColor: "transparent"
            fillGradient: root.topWash && !root.solid ? wash : null
            PathSvg { path: root.topWash && !root.solid ? outline.outline : "M0 0" }
        }
    }

    LinearGradient {
        id: wash
        x1: 0
        y1: root.pointerRoom
        x2: 0; y2: root.pointerRoom + root.height / 2
        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.05) }
        GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
    }

    GE.DropShadow {
        anchors.fill: fill
        source: fill
        horizontalOffset: 0
        verticalOffset: 8
        radius: 16
        samples: 33
        color: Qt.rgba(0, 0, 0, 0.18)
        transparentBorder: true
    }

    Item {
        id: contentHolder
        anchors.fill: parent
    }

    Shape {
        x: -root.pointerRoom
        y: -root.pointerRoom
        width: root.width + 2 * root.pointerRoom
        height: root.height + 2 * root.pointerRoom
        layer.enabled: true
        layer.samples: 4

        // Without a pointer the border lies inside the frame, as a ring with
        // the vertical gradient; with one it is stroked on the outline.
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: root.pointer.present ? null : borderGradient
            fillColor: "transparent"
            PathSvg { path: root.pointer.present ? "M0 0" : outline.borderRing }
        }
        ShapePath {
            strokeColor: root.pointer.present ? Qt.rgba(1, 1, 1, root.contrast ? 0.25 : 0.065) : "transparent"
            strokeWidth: outline.lineWidth
            miterLimit: 10
            fillColor: "transparent"
            PathSvg { path: root.pointer.present ? outline.outline : "M0 0" }
        }
    }

    LinearGradient {
        id: borderGradient
        x1: 0; y1: root.pointerRoom
        x2: 0; y2: root.pointerRoom + root.height
        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, root.contrast ? 0.34 : 0.10) }
        GradientStop { position: 1; color: Qt.rgba(1, 1, 1, root.contrast ? 0.16 : 0.03) }
    }
}
