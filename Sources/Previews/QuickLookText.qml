// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// The first 8 KiB of a text file in the Quick Look view.
Flickable {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookText"
    clip: true
    contentWidth: width
    contentHeight: textBody.implicitHeight + 24
    boundsBehavior: Flickable.StopAtBounds
    Text {
        id: textBody
        x: 14
        y: 12
        width: parent.width - 28
        text: view.coordinator.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: DesignTokens.monoFont
        color: DesignTokens.textPrimary
    }
}
