// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtMultimedia
import Qivo.Previews

// A movie of the Quick Look view, playing as soon as it is shown; a click pauses it.
Item {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookMovie"
    MediaPlayer {
        id: moviePlayer
        objectName: "quickLookPlayer"
        source: view.coordinator.shownUrl
        videoOutput: movieOutput
        audioOutput: AudioOutput {}
        Component.onCompleted: moviePlayer.play()
    }
    VideoOutput {
        id: movieOutput
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }
    TapHandler {
        onTapped: moviePlayer.playbackState === MediaPlayer.PlayingState ? moviePlayer.pause() : moviePlayer.play()
    }
}
