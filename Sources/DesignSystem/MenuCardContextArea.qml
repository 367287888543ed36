// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// Opens the menu of its source at the pointer on a right click or a
// Ctrl+click; every other press passes through to the views below.
MouseArea {
    id: area

    property MenuCardSource source: null

    acceptedButtons: Qt.LeftButton | Qt.RightButton
    Accessible.role: Accessible.Pane

    onPressed: (mouse) => {
        const secondary = mouse.button === Qt.RightButton
                          || (mouse.button === Qt.LeftButton && (mouse.modifiers & Qt.ControlModifier))
        if (!secondary) {
            mouse.accepted = false
            return
        }
        const presenter = MenuCardHostScope.presenter()
        if (presenter)
            presenter.presentMenuAtPointer(area.source, MenuCardHostScope.pointInHost(Qt.point(mouse.x, mouse.y)))
    }

    function showMenu() {
        const presenter = MenuCardHostScope.presenter()
        if (presenter)
            presenter.presentMenuCentered(area.source)
    }
    Accessible.onPressAction: showMenu()
}
