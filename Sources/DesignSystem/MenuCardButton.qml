// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import QtQuick.Templates as T

// A button that opens the menu of its source as a card at itself. Outside
// a host it does nothing.
T.AbstractButton {
    id: control

    property MenuCardSource source: null

    hoverEnabled: true
    background: null
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    padding: 0

    onClicked: {
        const presenter = MenuCardHostScope.presenter()
        if (presenter)
            presenter.presentMenuAtControl(control.source, MenuCardHostScope.frameInHost())
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
