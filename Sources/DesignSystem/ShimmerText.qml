// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qt5Compat.GraphicalEffects

// A line of text with a highlight sweeping across it once every 1.8 s: the
// base colour at 60 % with a textPrimary centre. Plain and still under
// reduce motion, and on a scene graph that draws no effects.
Item {
    id: root

    property string text
    property font font: DesignTokens.bodyFont
    property color color: DesignTokens.textSecondary
    property real phase

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    readonly property bool animated: !DesignTokens.reduceMotion && visible
    // The sweep is a shader effect, which the software scene graph (no GPU,
    // offscreen) does not draw: there the line stays plain, never blank.
    readonly property bool sweeps: animated && GraphicsInfo.api !== GraphicsInfo.Software

    Text {
        id: label
        text: root.text
        font: root.font
        color: root.color
        visible: !root.sweeps
    }

    LinearGradient {
        anchors.fill: label
        visible: root.sweeps
        source: label
        start: Qt.point(0, 0)
        end: Qt.point(label.width, 0)
        gradient: Gradient {
            GradientStop { position: Math.max(0, Math.min(1, root.phase - 0.25)); color: DesignTokens.withOpacity(root.color, 0.6) }
            GradientStop { position: Math.max(0, Math.min(1, root.phase)); color: DesignTokens.textPrimary }
            GradientStop { position: Math.max(0, Math.min(1, root.phase + 0.25)); color: DesignTokens.withOpacity(root.color, 0.6) }
        }
    }

    NumberAnimation on phase {
        running: root.sweeps
        from: -0.25
        to: 1.25
        duration: 1800
        loops: Animation.Infinite
    }
}
