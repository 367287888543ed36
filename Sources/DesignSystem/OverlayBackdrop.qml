// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The full-window dimming layer behind a card. A click reports `tapped`
// when tappable; neither clicks nor the pointer's hover reach the page
// behind, so nothing under a modal layer highlights or shows its tooltip
// (those draw in the window's popup layer, above every card). Escape is the
// owner's: the menu-card host routes it to the topmost layer.
Rectangle {
    id: root

    property bool tappable: true
    signal tapped()

    color: DesignTokens.reduceTransparency ? DesignTokens.withOpacity(DesignTokens.canvas, 0.96)
                                           : DesignTokens.withOpacity(DesignTokens.canvas, 0.72)
    Accessible.ignored: true

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onClicked: if (root.tappable) root.tapped()
        onWheel: (wheel) => wheel.accepted = true
    }
}
