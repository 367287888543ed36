import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The sheet of a subsystem that is not built yet: its title, "Not available
// yet" and a close button.
PhoneSheet {
    id: root

    readonly property Localizer strings: AppState.strings

    sheet: Component {
        Item {
            implicitHeight: 260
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
}
