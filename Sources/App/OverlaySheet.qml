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
    default property alias content: card.data
    signal closeRequested()

    visible: opacity > 0
    opacity: shown ? 1 : 0
    Behavior on opacity {
        NumberAnimation { duration: DesignTokens.reduceMotion ? 0 : DesignTokens.overlayEase; easing.type: Easing.OutCubic }
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, DesignTokens.reduceTransparency ? 0.72 : 0.5)
        MouseArea {
            anchors.fill: parent
            onClicked: root.closeRequested()
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: root.cardWidth
        height: Math.min(childrenRect.height, root.height - 2 * root.verticalPadding)
        radius: root.cardRadius
        color: DesignTokens.panelFill
        border.width: 0.5
        border.color: DesignTokens.hairline
        clip: true
        // Clicks on the card stay on the card.
        MouseArea {
            anchors.fill: parent
        }
        Rectangle {
            // The top wash of the card.
            width: parent.width
            height: 80
            radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.05) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }
}
