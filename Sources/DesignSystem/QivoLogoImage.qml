// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Shapes

// The application's logo, drawn as vectors at whatever size the screen
// needs: a rounded square with the "Q" ring of a phone's home button. In
// monochrome it is one colour (textPrimary); otherwise in its own colours.
Item {
    id: root

    property real size: 32
    property bool monochrome: false

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: "transparent"
            fillColor: root.monochrome ? "transparent" : DesignTokens.accent
            fillGradient: root.monochrome ? null : gradient
            scale: Qt.size(root.size / 64, root.size / 64)
            PathSvg { path: "M18 2h28a16 16 0 0 1 16 16v28a16 16 0 0 1-16 16H18A16 16 0 0 1 2 46V18A16 16 0 0 1 18 2Z" }
        }
        ShapePath {
            strokeColor: root.monochrome ? DesignTokens.textPrimary : DesignTokens.canvas
            strokeWidth: root.size / 64 * 6
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            scale: Qt.size(root.size / 64, root.size / 64)
            PathSvg { path: "M32 15a15 15 0 1 0 0.01 0Z M38 38l9 9" }
        }
    }

    LinearGradient {
        id: gradient
        x1: 0; y1: 0
        x2: 64; y2: 64
        GradientStop { position: 0; color: DesignTokens.accent }
        GradientStop { position: 1; color: DesignTokens.highlight }
    }
}
