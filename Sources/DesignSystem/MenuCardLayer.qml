// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// Components loaded by this file's Loaders reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// Draws what the presenter holds, over the whole window content: the menu
// card at its anchor, then the dialog, centred over the backdrop or beside
// its control with a pointer. Transparent to the mouse while empty.
Item {
    id: cardLayer

    property MenuCardPresenter presenter: null
    readonly property bool menuShown: presenter !== null && presenter.hasMenu
    readonly property bool anchoredShown: presenter !== null && presenter.dialogAnchored && presenter.dialogForm !== null
    readonly property bool centredShown: presenter !== null && presenter.hasDialog && !presenter.dialogAnchored && presenter.dialogForm !== null
    readonly property size layerSize: Qt.size(width, height)

    // Menu.
    MouseArea {
        objectName: "menuBackdrop"
        anchors.fill: parent
        visible: cardLayer.menuShown
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: cardLayer.presenter.dismissMenuCard()
        Accessible.ignored: true
    }
    Loader {
        id: menuLoader
        objectName: "menuCard"
        active: cardLayer.menuShown
        readonly property string menuId: cardLayer.menuShown ? cardLayer.presenter.menuId : ""
        readonly property size cardSize: menuId.length > 0 ? cardLayer.presenter.menuCardSize(cardLayer.layerSize) : Qt.size(0, 0)
        readonly property point cardOrigin: menuId.length > 0 ? cardLayer.presenter.menuCardOrigin(cardLayer.layerSize) : Qt.point(0, 0)
        x: cardOrigin.x
        y: cardOrigin.y
        width: cardSize.width
        height: cardSize.height
        sourceComponent: MenuCardList {
            presenter: cardLayer.presenter
            viewportHeight: menuLoader.height
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity {
                NumberAnimation { duration: cardLayer.presenter ? cardLayer.presenter.menuTransitionMs : 0; easing.type: Easing.OutCubic }
            }
        }
    }

    // Anchored dialog.
    MouseArea {
        objectName: "anchoredDialogBackdrop"
        anchors.fill: parent
        visible: cardLayer.anchoredShown
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: cardLayer.presenter.cancelDialog()
    }
    Loader {
        id: anchoredLoader
        active: cardLayer.anchoredShown && shownForm !== null
        // Keeps the last form while the dialog leaves, so the closing view
        // never sees a null form.
        property ActionInterceptForm shownForm: null
        Binding {
            target: anchoredLoader
            property: "shownForm"
            when: cardLayer.anchoredShown
            value: cardLayer.presenter ? cardLayer.presenter.dialogForm : null
            restoreMode: Binding.RestoreNone
        }
        // Without a size of its own the loader takes its item's.
        readonly property size measured: item ? Qt.size(width, height) : Qt.size(0, 0)
        readonly property point origin: active ? cardLayer.presenter.anchoredDialogOrigin(measured, cardLayer.layerSize) : Qt.point(0, 0)
        x: origin.x
        y: origin.y
        sourceComponent: ActionInterceptOverlay {
            form: anchoredLoader.shownForm
            dialogWidth: 300
            compact: true
            pointer: cardLayer.presenter.anchoredDialogPointer(anchoredLoader.measured, cardLayer.layerSize)
            opacity: anchoredLoader.measured.width > 0 ? 1 : 0
        }
    }

    // Centred dialog.
    OverlayBackdrop {
        objectName: "dialogBackdrop"
        anchors.fill: parent
        visible: cardLayer.centredShown
        tappable: visible
        onTapped: cardLayer.presenter.cancelDialog()
    }
    Loader {
        id: centredLoader
        objectName: "centredDialog"
        active: cardLayer.centredShown && shownForm !== null
        property ActionInterceptForm shownForm: null
        Binding {
            target: centredLoader
            property: "shownForm"
            when: cardLayer.centredShown
            value: cardLayer.presenter ? cardLayer.presenter.dialogForm : null
            restoreMode: Binding.RestoreNone
        }
        anchors.centerIn: parent
        sourceComponent: ActionInterceptOverlay {
            form: centredLoader.shownForm
            dialogWidth: Math.min(cardLayer.width - 32, 380)
            compact: false
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity {
                NumberAnimation { duration: cardLayer.presenter ? cardLayer.presenter.dialogTransitionMs : 0; easing.type: Easing.OutCubic }
            }
        }
    }
}
