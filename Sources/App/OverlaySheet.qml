import QtQuick
import Qivo.App
import Qivo.DesignSystem

// One overlay layer of the root view: a dimming backdrop whose click closes
// the card, and the card itself, centred.
Item {
    id: root

    property bool shown: false
    property real cardWidth: 520
    // The card's height follows its content unless the layer sizes it.
    property real cardRadius: 16
    property real verticalPadding: 0
    default property alias content: holder.data
    signal closeRequested()

    visible: opacity > 0
    opacity: shown ? 1 : 0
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

        Item {
            id: holder
            width: card.width
            height: card.height
        }
    }
}
