// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.Transfer

// One column of the browser: a status, or its rows built lazily as they
// scroll into view; each row tells the model when it shows and goes.
Item {
    id: column

    required property string path
    required property int columnState
    required property string statusTitle
    required property string statusDetail
    required property bool showsDates
    required property TransferColumnRows rows
    required property TransferPageModel model

    TransferStatus {
        anchors.fill: parent
        visible: column.columnState !== TransferBrowserColumns.List
        title: column.statusTitle
        detail: column.statusDetail
        showsSpinner: column.columnState === TransferBrowserColumns.Loading
    }

    ListView {
        id: list
        objectName: "columnList"
        // No current item: nothing here shows one, and a list with one moves an
        // (invisible) highlight after it, a frame at every refresh while it
        // follows the item's size and place.
        currentIndex: -1
        anchors.fill: parent
        anchors.rightMargin: 4
        visible: column.columnState === TransferBrowserColumns.List
        clip: true
        spacing: 2
        model: column.columnState === TransferBrowserColumns.List ? column.rows : null
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: false
        delegate: TransferColumnRow {
            id: entry
            required property string itemID
            required property string name
            required property string detail
            required property string icon
            required property bool isDirectory
            required property string picture
            required property string appIcon
            required property bool selected
            required property string dateText

            width: list.width
            rowName: entry.name
            rowDetail: entry.detail
            rowIcon: entry.icon
            rowIsDirectory: entry.isDirectory
            rowPicture: entry.picture
            rowAppIcon: entry.appIcon
            rowSelected: entry.selected
            rowDate: entry.dateText
            showsDate: column.showsDates
            onClicked: (command, shift) => column.model.clickItem(column.path, entry.itemID, command, shift)
            Component.onCompleted: column.model.rowShown(column.path, entry.itemID, true)
            Component.onDestruction: column.model.rowShown(column.path, entry.itemID, false)
        }
    }
}
