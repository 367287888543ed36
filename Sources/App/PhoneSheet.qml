// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App

// An overlay card sized from the window: as wide as the window allows up to
// `widest`, padded 36 points above and below, holding the view of `sheet`.
OverlaySheet {
    id: root

    property real widest: 720
    property Component sheet: null

    anchors.fill: parent
    verticalPadding: 36
    cardWidth: Math.min(width - 80, widest)

    Loader {
        id: loader
        width: root.cardWidth
        // The item's own implicit height: the loader's follows the height it
        // is given once it has one, which would make this a binding loop.
        height: item ? Math.min((item as Item).implicitHeight, root.height - 2 * root.verticalPadding) : 0
        sourceComponent: root.sheet
    }
}
