// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The play badge over video thumbnails: 8 pt with 4 pt of space for grid
// cells, 10 pt with 8 pt for tiles.
Item {
    id: root

    enum Scale { Tile, Cell }
    property int markScale: VideoMark.Cell

    readonly property real symbolSize: markScale === VideoMark.Tile ? 10 : 8
    readonly property real space: markScale === VideoMark.Tile ? 8 : 4

    implicitWidth: symbol.implicitWidth + 2 * space
    implicitHeight: symbol.implicitHeight + 2 * space
    Accessible.ignored: true

    // The shadow: the mark in black at half opacity, a little larger, behind
    // it (a soft edge without an effect pass).
    QivoSymbol {
        anchors.centerIn: symbol
        name: "qivo.play.fill"
        size: root.symbolSize
        scale: 1.2
        color: Qt.rgba(0, 0, 0, 0.5)
    }
    QivoSymbol {
        id: symbol
        anchors.centerIn: parent
        name: "qivo.play.fill"
        size: root.symbolSize
        color: "white"
    }
}
