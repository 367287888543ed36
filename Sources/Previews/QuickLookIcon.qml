// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// Any other file in the Quick Look view: its icon and name.
Column {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookIcon"
    spacing: 10
    Item {
        width: parent.width
        height: parent.height / 2 - 50
    }
    QivoSymbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "qivo.file"
        size: 40
        color: view.accent
    }
    Text {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: view.coordinator.fileName
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
        elide: Text.ElideMiddle
    }
}
