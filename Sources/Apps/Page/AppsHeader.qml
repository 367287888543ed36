// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Apps.Page

// The top bar of the apps page: the title, the last uninstall failure, the
// sort menu, the home-screen menu and the collapsible search field.
Item {
    id: root

    required property AppsPageModel model

    implicitHeight: 32

    Text {
        id: title
        objectName: "appsTitle"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, Math.max(0, trailing.x - 12))
        text: DesignTokens.localized("apps.title")
        font: DesignTokens.displayFont
        color: DesignTokens.textPrimary
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.Heading
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Text {
            objectName: "appsLastError"
            visible: root.model.lastError.length > 0
            anchors.verticalCenter: parent.verticalCenter
            // What the title and the other trailing controls leave, worked
            // out from them alone: the row's own width depends on this one.
            width: Math.min(implicitWidth, Math.max(0, root.width - title.implicitWidth - 24 - sortButton.width
                                                    - homeButton.width - search.width - 3 * trailing.spacing))
            text: root.model.lastError
            font: DesignTokens.captionFont
            color: DesignTokens.destructive
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        MenuCardButton {
            id: sortButton
            objectName: "sortMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            source: root.model.sortMenu
            Accessible.name: DesignTokens.localized("apps.sort")
            Accessible.description: root.model.sortTitle
            contentItem: DropdownLabel {
                title: root.model.sortTitle
                size: QivoButton.Toolbar
            }
        }
        MenuCardButton {
            id: homeButton
            objectName: "homeScreenMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            enabled: root.model.homeScreenMenuEnabled
            opacity: enabled ? 1 : 0.5
            source: root.model.homeScreenMenu
            contentItem: DropdownLabel {
                title: DesignTokens.localized("homeScreen.menu")
                size: QivoButton.Toolbar
            }
        }
        QivoSearchField {
            id: search
            objectName: "appsSearch"
            anchors.verticalCenter: parent.verticalCenter
            prompt: DesignTokens.localized("apps.search")
            fieldWidth: 200
            collapsible: true
            text: root.model.searchText
            onTextChanged: root.model.searchText = text
        }
    }
}
