// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A queued job's small picture, cut to its rounded corners, or the symbol of
// its kind while there is none; a video's mark in the corner.
Item {
    id: root

    property string symbol
    property string thumbnail
    property bool thumbnailIsVideo: false

    readonly property bool shown: root.thumbnail.length > 0 && picture.ready

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: DesignTokens.tileFill
    }
    RoundedPicture {
        id: picture
        anchors.fill: parent
        visible: root.thumbnail.length > 0
        source: root.thumbnail
        sourceSize.width: 102
        sourceSize.height: 90
        asynchronous: true
        radius: 6
    }
    QivoSymbol {
        anchors.centerIn: parent
        visible: !root.shown
        name: root.symbol
        size: 12
        color: DesignTokens.highlight
    }
    VideoMark {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: root.thumbnailIsVideo && picture.ready
        markScale: VideoMark.Cell
    }
}
