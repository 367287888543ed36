// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The press feedback of buttons that draw themselves: shrink to 0.97 and
// dim to 0.9 while pressed; under reduce motion no shrinking, a dim to 0.7
// and no animation. Apply by declaring it inside the pressed item.
Item {
    id: feedback

    required property Item target
    property bool pressed: false

    states: State {
        when: feedback.pressed
        PropertyChanges {
            feedback.target.scale: DesignTokens.reduceMotion ? 1.0 : 0.97
            feedback.target.opacity: DesignTokens.reduceMotion ? 0.7 : 0.9
        }
    }
    transitions: Transition {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation {
            properties: "scale,opacity"
            duration: DesignTokens.pressEase
            easing.type: Easing.OutCubic
        }
    }
}
