// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Controls
import QtQuick.Templates as T

// The round icon button of sheet headers (close and back); plain, it is the
// symbol alone in its tint, as in list rows. Disabled, it fades and takes no
// clicks.
T.AbstractButton {
    id: control

    property string symbol: "xmark"
    property string textKey: DesignTokens.textKey("common.close")
    property bool plain: false
    property color tint: DesignTokens.textSecondary
    property int symbolSize: 11

    // The action the pointer came to: a tooltip names only that one. When
    // the button turns into another action under a resting pointer (Cancel
    // into Try Again), the old one's tooltip closes and the new one's shows
    // after the usual delay.
    property string hoveredKey

    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    ToolTip.text: DesignTokens.localized(textKey)
    ToolTip.visible: hovered && hoveredKey === textKey
    ToolTip.delay: 600
    onHoveredChanged: control.hoveredKey = control.hovered ? control.textKey : ""
    onTextKeyChanged: {
        control.hoveredKey = ""
        rearm.restart()
    }
    // The closed tooltip opens again for the new action in the next turn of
    // the event loop, after its delay.
    Timer {
        id: rearm
        interval: 0
        onTriggered: {
            if (control.hovered)
                control.hoveredKey = control.textKey
        }
    }
    Accessible.name: DesignTokens.localized(textKey)

    background: Rectangle {
        radius: width / 2
        color: DesignTokens.fillControl
        visible: !control.plain
    }
    contentItem: QivoSymbol {
        name: control.symbol
        size: control.symbolSize
        weight: control.plain ? Font.Normal : Font.DemiBold
        color: control.tint
        opacity: control.enabled ? 1 : 0.4
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
