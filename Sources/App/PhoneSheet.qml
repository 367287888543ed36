import QtQuick
import Qivo.App

// An overlay card of a phone sheet: as wide as the window allows up to
// `widest`, padded 36 points above and below, its view made while it shows.
OverlaySheet {
    id: root

    property real widest: 720
    property Component sheet: null

    anchors.fill: parent
    verticalPadding: 36
    cardWidth: Math.min(width - 80, widest)

    Loader {
        id: loader
        active: root.shown
        width: root.cardWidth
        height: item ? Math.min(item.implicitHeight, root.height - 2 * root.verticalPadding) : 0
        sourceComponent: root.sheet
    }
}
