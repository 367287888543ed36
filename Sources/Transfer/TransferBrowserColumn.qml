pragma ComponentBehavior: Bound

import QtQuick
import Qivo.Transfer

// One column of the browser: a status, or its rows built lazily as they
// scroll into view; each row tells the model when it shows and goes.
Item {
    id: column

    required property string path
    required property string columnState
    required property string statusTitle
    required property string statusDetail
    required property bool showsDates
    required property TransferColumnRows rows
    required property TransferViewModel model

    TransferStatus {
        anchors.fill: parent
        visible: column.columnState !== "list"
        title: column.statusTitle
        detail: column.statusDetail
        showsSpinner: column.columnState === "loading"
    }

    ListView {
        id: list
        objectName: "columnList"
        anchors.fill: parent
        anchors.rightMargin: 4
        visible: column.columnState === "list"
        clip: true
        spacing: 2
        model: column.columnState === "list" ? column.rows : null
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
            onClicked: (modifiers) => column.model.clickItem(column.path, entry.itemID,
                                                             (modifiers & Qt.ControlModifier) !== 0,
                                                             (modifiers & Qt.ShiftModifier) !== 0)
            Component.onCompleted: column.model.rowShown(column.path, entry.itemID, true)
            Component.onDestruction: column.model.rowShown(column.path, entry.itemID, false)
        }
    }
}
