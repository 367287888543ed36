// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The configuration profiles of the connected phone: its supervision, the
// installed profiles with their removal, and the add menu.
Item {
    id: root

    signal closeRequested
    readonly property Localizer strings: AppState.strings
    readonly property bool listed: root.sheet.content === ProfilesSheetModel.List

    readonly property ProfilesSheetModel sheet: AppState.profilesSheet
    // A phone that changes under the open sheet loads again.
    readonly property string phone: AppState.dashboard.udid
    onPhoneChanged: root.sheet.load()
    Component.onCompleted: root.sheet.load()

    implicitHeight: header.implicitHeight + banner.height + content.height + footer.implicitHeight

    ModalHeader {
        id: header
        width: parent.width
        title: root.strings.localized("profiles.title")
        subtitle: root.sheet.subtitle
        onClose: root.closeRequested()
    }

    Item {
        id: banner
        anchors.top: header.bottom
        width: parent.width
        height: bannerText.visible ? bannerText.implicitHeight + 12 : 0
        Text {
            id: bannerText
            objectName: "profilesBanner"
            visible: root.sheet.banner.length > 0
            x: 28
            width: parent.width - 56
            text: root.sheet.banner
            wrapMode: Text.WordWrap
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
        }
    }

    Item {
        id: content
        anchors.top: banner.bottom
        width: parent.width
        height: root.listed ? Math.min(list.implicitHeight, 420) : 160

        BusyIndicator {
            objectName: "profilesLoading"
            anchors.centerIn: parent
            visible: root.sheet.content === ProfilesSheetModel.Loading
            running: visible
        }
        Text {
            objectName: "profilesMessage"
            visible: root.sheet.content === ProfilesSheetModel.Failed || root.sheet.content === ProfilesSheetModel.Empty
            anchors.fill: parent
            anchors.leftMargin: 28
            anchors.rightMargin: 28
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            text: root.sheet.message
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        Flickable {
            id: flick
            visible: root.listed
            anchors.fill: parent
            contentHeight: list.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: list
                x: 16
                width: flick.width - 32
                spacing: 4
                bottomPadding: 8

                Repeater {
                    model: root.sheet.rows
                    delegate: ProfileRow {
                        required property var modelData
                        objectName: "profileRow-" + modelData.id
                        width: list.width
                        profileName: modelData.name
                        secondary: modelData.secondary
                        removable: modelData.removable
                        removing: modelData.removing
                        onRemove: root.sheet.confirmRemoval(modelData.id)
                    }
                }
                Text {
                    objectName: "profilesError"
                    visible: root.sheet.lastError.length > 0
                    onVisibleChanged: if (visible) root.sheet.errorShown()
                    Component.onCompleted: if (visible) root.sheet.errorShown()
                    topPadding: 8
                    width: list.width
                    wrapMode: Text.WordWrap
                    text: root.sheet.lastError
                    font: DesignTokens.captionFont
                    color: DesignTokens.destructive
                }
            }
        }
        ScrollBottomProbe {
            id: probe
            flickable: flick
        }
    }

    Item {
        id: footer
        anchors.top: content.bottom
        width: parent.width
        implicitHeight: addButton.implicitHeight + 32

        TopDivider {
            anchors.top: parent.top
            width: parent.width
            shown: probe.below && root.listed
        }
        Text {
            objectName: "profilesCount"
            anchors.left: parent.left
            anchors.leftMargin: 28
            anchors.verticalCenter: parent.verticalCenter
            text: root.sheet.countText
            font: DesignTokens.bodyMediumFont
            color: DesignTokens.textSecondary
        }
        QivoButton {
            id: addButton
            objectName: "profilesAdd"
            anchors.right: parent.right
            anchors.rightMargin: 28
            anchors.verticalCenter: parent.verticalCenter
            text: root.strings.localized("profiles.add")
            role: QivoButton.Primary
            size: QivoButton.Form
            onClicked: root.sheet.openAddMenu(addButton.mapToItem(null, 0, 0, addButton.width, addButton.height))
        }
    }
}
