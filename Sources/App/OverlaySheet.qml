// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App
import Qivo.DesignSystem

// One overlay layer of the root view: a dimming backdrop whose click closes
// the card, and the card itself, centred. It exists while its sheet is open
// and fades in when made. Escape reaches it through the menu-card host.
Item {
    id: root

    property real cardWidth: 520
    // The card's height follows its content unless the layer sizes it.
    property real cardRadius: 16
    property real verticalPadding: 0
    property string title
    default property alias content: holder.data
    signal closeRequested()

    opacity: 0
    Component.onCompleted: opacity = 1
    Behavior on opacity {
        NumberAnimation { duration: DesignTokens.reduceMotion ? 0 : DesignTokens.overlayEase; easing.type: Easing.OutCubic }
    }

    OverlayBackdrop {
        objectName: "backdrop"
        anchors.fill: parent
        onTapped: root.closeRequested()
    }

    OverlayCardChrome {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: root.cardWidth
        height: Math.min(holder.childrenRect.height, root.height - 2 * root.verticalPadding)
        cornerRadius: root.cardRadius
        topWash: true
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: root.title

        Item {
            id: holder
            width: card.width
            height: card.height
        }
    }
}
