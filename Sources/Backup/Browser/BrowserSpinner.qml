// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Shapes
import Qivo.DesignSystem

// An indeterminate spinner: a three-quarter ring turning once a second,
// 16 pt small or 32 pt large.
Item {
    id: root

    property bool large: false
    readonly property real edge: large ? 32 : 16

    implicitWidth: edge
    implicitHeight: edge

    Shape {
        id: ring
        anchors.centerIn: parent
        width: root.edge
        height: root.edge
        ShapePath {
            strokeColor: DesignTokens.textSecondary
            strokeWidth: root.large ? 3 : 2
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.edge / 2
                centerY: root.edge / 2
                radiusX: root.edge / 2 - 2
                radiusY: root.edge / 2 - 2
                startAngle: 0
                sweepAngle: 270
            }
        }
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
