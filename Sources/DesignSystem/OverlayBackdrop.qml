import QtQuick
import Qivo.DesignSystem

// The full-window dimming layer behind a card. A click (and, when tappable,
// Escape) reports `tapped`; clicks never reach the page behind.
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

    Shortcut {
        enabled: root.tappable && root.visible
        sequence: "Escape"
        onActivated: root.tapped()
    }
}
