// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Qivo.DesignSystem

// A 30-point square tool button of the preview card: its symbol in `tint`
// (faint when disabled) on a rounded plate of the canvas colour, darker
// while pressed, shrinking a little unless motion is reduced.
T.AbstractButton {
    id: control

    required property string symbol
    required property string tooltip
    property real symbolSize: 13
    property color tint: DesignTokens.textSecondary

    implicitWidth: 30
    implicitHeight: 30
    hoverEnabled: true
    opacity: enabled ? 1 : 0.55
    scale: control.pressed && !DesignTokens.reduceMotion ? 0.97 : 1
    ToolTip.text: control.tooltip
    ToolTip.visible: control.hovered && control.tooltip.length > 0
    ToolTip.delay: 600
    Accessible.name: control.tooltip

    Behavior on scale {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation {
            duration: DesignTokens.pressEase
            easing.type: Easing.OutCubic
        }
    }
    Behavior on opacity {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation {
            duration: DesignTokens.quickEase
            easing.type: Easing.OutCubic
        }
    }

    background: Rectangle {
        radius: 8
        color: DesignTokens.withOpacity(DesignTokens.canvas, control.pressed ? 0.5 : 0.3)
    }
    contentItem: QivoSymbol {
        name: control.symbol
        size: control.symbolSize
        weight: Font.DemiBold
        color: control.enabled ? control.tint : DesignTokens.textFaint
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
