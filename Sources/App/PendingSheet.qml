import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The sheet of a subsystem that is not built yet, sized like a phone sheet:
// its title, "Not available yet" and a close button.
OverlaySheet {
    id: root

    property real widest: 720
    readonly property Localizer strings: AppState.strings

    anchors.fill: parent
    verticalPadding: 36
    cardWidth: Math.min(width - 80, widest)

    Item {
        width: root.cardWidth
        height: 260
        TabStatusView {
            anchors.fill: parent
            title: root.title
            detail: root.strings.localized("common.notAvailableYet")
        }
        ModalCloseButton {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            onClicked: root.closeRequested()
        }
    }
}
