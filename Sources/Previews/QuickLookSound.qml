// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtMultimedia
import Qivo.DesignSystem
import Qivo.Previews

// A sound of the Quick Look view, playing as soon as it is shown, with its name.
Column {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookSound"
    spacing: 10
    MediaPlayer {
        id: soundPlayer
        source: view.coordinator.shownUrl
        audioOutput: AudioOutput {}
        Component.onCompleted: soundPlayer.play()
    }
    Item {
        width: parent.width
        height: (parent.height - fileLabel.height) / 2 - 40
    }
    QivoSymbol {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "qivo.play.fill"
        size: 40
        color: view.accent
    }
    Text {
        id: fileLabel
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: view.coordinator.fileName
        font: DesignTokens.captionFont
        color: DesignTokens.textSecondary
        elide: Text.ElideMiddle
    }
}
