// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// Applied once around the whole window content: gives descendants the
// presenter (MenuCardHostScope.presenter()), names the coordinate space of
// every anchor, draws the menu card layer above everything and drives the
// keys while something is shown.
MenuCardHostScope {
    id: host

    default property alias content: contentArea.data

    Item {
        id: contentArea
        anchors.fill: parent
    }

    MenuCardLayer {
        anchors.fill: parent
        z: 1
        presenter: host.presenter
    }
}
