// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Apps.Page

// The dialog accessories below are made by the presenter's dialog, outside
// this file, and reach this file's ids. qmllint 6.4 accepts that only under
// `pragma ComponentBehavior: Bound`, which makes Qt 6.4 refuse to create
// components elsewhere, so this one check is off here.
// qmllint disable unqualified

// The apps page while a phone's list is held: the header, the list of rows
// and the selection footer, and the views the page's dialogs carry. It
// declares only; the page model decides.
Item {
    id: root

    required property AppsPageModel model

    Binding {
        target: root.model
        property: "previewAccessory"
        value: previewAccessory
    }
    Binding {
        target: root.model
        property: "saveAccessory"
        value: saveAccessory
    }

    Item {
        id: column
        width: Math.min(root.width - 40, 1600)
        x: (root.width - width) / 2
        y: 16
        height: root.height - 16 - 12

        AppsHeader {
            id: header
            objectName: "appsHeader"
            x: 12
            y: 8
            width: column.width - 24
            height: 32
            model: root.model
        }

        ListView {
            id: list
            objectName: "appsList"
            // No current item: nothing here shows one, and a list with one moves an
            // (invisible) highlight after it, a frame at every refresh while it
            // follows the item's size and place.
            currentIndex: -1
            anchors.top: header.bottom
            anchors.topMargin: 12
            // Makes room for the footer as soon as it is asked for, not once
            // its fade has begun: the row the model reveals then (the one just
            // ticked) is kept in view above it, not left under it.
            anchors.bottom: root.model.showsFooter ? footer.top : parent.bottom
            anchors.bottomMargin: root.model.showsFooter ? 12 : 0
            width: column.width
            clip: true
            spacing: 4
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.model.rows
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }
            delegate: AppRow {
                width: list.width - 12
                page: root.model
            }
            displaced: Transition {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { properties: "y"; duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
            }
        }

        Text {
            objectName: "appsNoMatches"
            visible: root.model.showsNoMatches
            anchors.centerIn: list
            text: DesignTokens.localized("apps.noMatches")
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }

        ScrollBottomProbe {
            id: probe
            flickable: list
        }

        AppsFooter {
            id: footer
            objectName: "appsFooter"
            visible: opacity > 0
            opacity: root.model.showsFooter ? 1 : 0
            anchors.bottom: parent.bottom
            width: column.width
            model: root.model
            showsDivider: probe.below
            Behavior on opacity {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.quickEase; easing.type: Easing.OutCubic }
            }
        }
    }

    Connections {
        target: root.model
        function onRevealRow(index) {
            list.positionViewAtIndex(index, ListView.Contain)
        }
    }

    // The before-and-after preview of the home-screen confirmation shown now.
    Component {
        id: previewAccessory
        HomeScreenPreviewView {
            pair: root.model.shownPreview
            onDeleteRequested: root.model.deleteShownSavedLayout()
        }
    }
    // Under the save dialog's text: that the name replaces a saved layout.
    Component {
        id: saveAccessory
        Text {
            objectName: "saveReplaces"
            readonly property ActionInterceptForm form: root.model.presenter ? root.model.presenter.dialogForm : null
            text: form ? root.model.saveReplacementNotice(form.text) : ""
            visible: text.length > 0
            wrapMode: Text.Wrap
            font: DesignTokens.captionFont
            color: DesignTokens.caution
        }
    }
}
