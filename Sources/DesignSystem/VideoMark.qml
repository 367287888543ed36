import QtQuick
import Qivo.DesignSystem
import Qt5Compat.GraphicalEffects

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

    QivoSymbol {
        id: symbol
        anchors.centerIn: parent
        name: "qivo.play.fill"
        size: root.symbolSize
        color: "white"
        layer.enabled: true
        layer.effect: DropShadow {
            radius: 1.5
            samples: 5
            color: Qt.rgba(0, 0, 0, 0.5)
            horizontalOffset: 0
            verticalOffset: 0
        }
    }
}
