// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A hairline on the top edge of its parent, shown or kept transparent (it
// stays in the layout either way).
HairlineDivider {
    property bool shown: true

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    height: 0.5
    opacity: shown ? 1 : 0
    Behavior on opacity {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation { duration: DesignTokens.hoverEase; easing.type: Easing.OutCubic }
    }
}
