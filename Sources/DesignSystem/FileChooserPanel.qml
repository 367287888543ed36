// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Platform.FileChooser

// Our own chooser, for a desktop that offers none: a card over the window
// while the fallback chooser holds a request. It lists one folder; a click
// selects (Ctrl toggles, Shift extends where several can be chosen), a
// double click opens a folder or chooses a file. Keys: arrows move, Right
// opens the folder under the cursor, Left or Backspace goes up, Space
// toggles, Enter opens a folder or chooses, Escape cancels. In a folder
// chooser the folder shown is chosen when no subfolder is selected.
FocusScope {
    id: root

    required property FallbackFileChooser chooser

    readonly property bool saves: root.chooser.mode === FallbackFileChooser.SaveFile
    readonly property bool several: root.chooser.mode === FallbackFileChooser.Files
                                    || root.chooser.mode === FallbackFileChooser.FilesAndFolders

    // Naming a new folder (folder choosers only).
    property bool naming: false
    property string newFolderName
    property bool folderFailed: false
    // Saving over a file asks a second press first: the notice shown.
    property string replacing

    visible: root.chooser.pending
    z: 1000

    FolderBrowserModel {
        id: browser
    }

    function start() {
        browser.start(root.chooser.mode, root.chooser.nameFilters, root.chooser.proposedName, root.chooser.startFolder)
        list.currentIndex = -1
        root.naming = false
        root.folderFailed = false
        root.replacing = ""
        if (root.saves)
            nameField.input.forceActiveFocus()
        else
            list.forceActiveFocus()
    }
    function startNaming() {
        root.newFolderName = DesignTokens.localized("chooser.untitledFolder")
        root.folderFailed = false
        root.naming = true
        folderNameField.input.forceActiveFocus()
        folderNameField.input.selectAll()
    }
    function makeFolder() {
        if (!browser.createFolder(root.newFolderName)) {
            root.folderFailed = true
            return
        }
        root.naming = false
        root.folderFailed = false
        list.forceActiveFocus()
    }
    function stopNaming() {
        root.naming = false
        root.folderFailed = false
        list.forceActiveFocus()
    }
    function accept() {
        if (!browser.canAccept)
            return
        const notice = root.saves ? browser.replaceNotice() : ""
        if (notice.length > 0 && notice !== root.replacing) {
            root.replacing = notice
            return
        }
        root.chooser.choose(browser.acceptedPaths())
    }
    function activate(row) {
        if (browser.open(row))
            return
        browser.select(row, FolderBrowserModel.Replace)
        root.accept()
    }

    Connections {
        target: root.chooser
        function onRequestChanged() {
            if (root.chooser.pending)
                root.start()
        }
    }
    Connections {
        target: browser
        function onFolderChanged() { list.currentIndex = -1 }
    }

    OverlayBackdrop {
        anchors.fill: parent
        tappable: false
    }

    OverlayCardChrome {
        id: card
        objectName: "fileChooserCard"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 80)
        height: Math.min(480, root.height - 80)

        Column {
            id: header
            x: 20
            y: 18
            width: card.width - 40
            spacing: 10

            Text {
                objectName: "fileChooserTitle"
                width: parent.width
                visible: text.length > 0
                text: root.chooser.title
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
            }
            Row {
                width: parent.width
                spacing: 10
                CircleIconButton {
                    objectName: "fileChooserUp"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.left"
                    textKey: DesignTokens.textKey("chooser.enclosingFolder")
                    enabled: browser.canGoUp
                    onClicked: browser.goUp()
                }
                Column {
                    width: parent.width - 38
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "fileChooserFolderName"
                        width: parent.width
                        text: browser.folderName
                        font: DesignTokens.titleFont
                        color: DesignTokens.textPrimary
                        elide: Text.ElideMiddle
                    }
                    Text {
                        width: parent.width
                        text: browser.folder
                        font: DesignTokens.captionFont
                        color: DesignTokens.textTertiary
                        elide: Text.ElideMiddle
                    }
                }
            }
        }

        Rectangle {
            id: well
            x: 20
            y: header.y + header.height + 12
            width: card.width - 40
            height: footer.y - y - 12
            radius: 10
            color: DesignTokens.fillFaint
            border.color: list.activeFocus ? DesignTokens.withOpacity(DesignTokens.accent, 0.5) : DesignTokens.hairline
            border.width: 1

            ListView {
                id: list
                objectName: "fileChooserList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: browser
                focus: !root.saves
                currentIndex: -1
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds

                function move(step, extend) {
                    if (count === 0)
                        return
                    const next = Math.max(0, Math.min(count - 1, currentIndex < 0 ? 0 : currentIndex + step))
                    currentIndex = next
                    positionViewAtIndex(next, ListView.Contain)
                    if (!root.several || !extend) {
                        browser.select(next, FolderBrowserModel.Replace)
                    } else {
                        browser.select(next, FolderBrowserModel.Range)
                    }
                }

                Keys.onPressed: (event) => {
                    switch (event.key) {
                    case Qt.Key_Down:
                        list.move(1, event.modifiers & Qt.ShiftModifier)
                        break
                    case Qt.Key_Up:
                        list.move(-1, event.modifiers & Qt.ShiftModifier)
                        break
                    case Qt.Key_Right:
                        browser.open(list.currentIndex)
                        break
                    case Qt.Key_Left:
                    case Qt.Key_Backspace:
                        browser.goUp()
                        break
                    case Qt.Key_Space:
                        if (list.currentIndex >= 0)
                            browser.select(list.currentIndex, root.several ? FolderBrowserModel.Toggle
                                                                           : FolderBrowserModel.Replace)
                        break
                    case Qt.Key_Return:
                    case Qt.Key_Enter: {
                        const current = list.currentItem as FileChooserRow
                        if (current && current.isFolder && root.chooser.mode !== FallbackFileChooser.Folder)
                            browser.open(list.currentIndex)
                        else
                            root.accept()
                        break
                    }
                    default:
                        event.accepted = false
                        return
                    }
                    event.accepted = true
                }

                delegate: FileChooserRow {
                    id: entry
                    width: list.width
                    current: entry.ListView.isCurrentItem
                    onClicked: (modifiers) => {
                        list.currentIndex = entry.index
                        list.forceActiveFocus()
                        browser.select(entry.index, (modifiers & Qt.ShiftModifier) ? FolderBrowserModel.Range
                                                  : (modifiers & Qt.ControlModifier) ? FolderBrowserModel.Toggle
                                                                                     : FolderBrowserModel.Replace)
                    }
                    onDoubleClicked: root.activate(entry.index)
                }
            }

            Text {
                objectName: "fileChooserReplacing"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                width: parent.width - 24
                visible: root.replacing.length > 0
                text: root.replacing
                font: DesignTokens.captionFont
                color: DesignTokens.caution
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "fileChooserEmpty"
                anchors.centerIn: parent
                visible: !browser.loading && list.count === 0
                text: browser.emptyText
                font: DesignTokens.bodyFont
                color: DesignTokens.textTertiary
            }
        }

        Item {
            id: footer
            x: 20
            y: card.height - height - 16
            width: card.width - 40
            height: 38

            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                visible: root.saves
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: DesignTokens.localized("chooser.saveAs")
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textSecondary
                }
                PlainTextField {
                    id: nameField
                    objectName: "fileChooserName"
                    width: Math.min(240, footer.width - buttons.width - 90)
                    text: browser.fileName
                    onEdited: (text) => {
                        browser.fileName = text
                        root.replacing = ""
                    }
                    Keys.onReturnPressed: root.accept()
                    Keys.onEnterPressed: root.accept()
                }
            }

            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                visible: root.chooser.mode === FallbackFileChooser.Folder
                QivoButton {
                    objectName: "fileChooserNewFolder"
                    visible: !root.naming
                    text: DesignTokens.localized("chooser.newFolder")
                    size: QivoButton.Form
                    onClicked: root.startNaming()
                }
                PlainTextField {
                    id: folderNameField
                    objectName: "fileChooserNewFolderName"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.naming
                    width: Math.min(200, footer.width - buttons.width - 120)
                    text: root.newFolderName
                    onEdited: (text) => {
                        root.newFolderName = text
                        root.folderFailed = false
                    }
                    Keys.onReturnPressed: root.makeFolder()
                    Keys.onEnterPressed: root.makeFolder()
                    Keys.onEscapePressed: root.stopNaming()
                }
                Text {
                    objectName: "fileChooserFolderFailed"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.folderFailed
                    text: DesignTokens.localized("chooser.folderNotMade")
                    font: DesignTokens.captionFont
                    color: DesignTokens.destructive
                }
            }

            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QivoButton {
                    objectName: "fileChooserCancel"
                    text: DesignTokens.localized("common.cancel")
                    size: QivoButton.Form
                    onClicked: root.chooser.cancel()
                }
                QivoButton {
                    objectName: "fileChooserAccept"
                    text: root.chooser.acceptLabel.length > 0 ? root.chooser.acceptLabel
                          : root.saves ? DesignTokens.localized("chooser.save")
                          : root.chooser.mode === FallbackFileChooser.Folder ? DesignTokens.localized("chooser.choose")
                          : DesignTokens.localized("chooser.open")
                    role: QivoButton.Primary
                    size: QivoButton.Form
                    enabled: browser.canAccept
                    onClicked: root.accept()
                }
            }
        }
    }

    Keys.onEscapePressed: root.chooser.cancel()
}
