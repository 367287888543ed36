import QtQuick
import Qivo.DesignSystem

// The full-window dimming layer behind a card. A click reports `tapped`
// when tappable; clicks never reach the page behind. Escape is the owner's:
// the menu-card host routes it to the topmost layer.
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
        onClicked: if (root.tappable) root.tapped()
        onWheel: (wheel) => wheel.accepted = true
    }
}
