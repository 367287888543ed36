// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Duplicates
import Qivo.App

// The duplicates page over the media model, for the media page's
// `duplicatesView` slot.
Item {
    id: root

    // The window's media model.
    required property MediaViewModel media
    property string udid
    property string connectionID
    // Where the delete confirmation is shown.
    property MenuCardPresenter presenter: null
    // The media pages' thumbnail cell, when the host has one.
    property Component thumbnailCell: null

    MediaDuplicatesPage {
        id: host
        media: root.media
        udid: root.udid
        connectionID: root.connectionID
        presenter: root.presenter
    }

    // The page model is made as soon as the media model is given, before
    // the view completes.
    DuplicatesView {
        objectName: "duplicatesPage"
        anchors.fill: parent
        model: host.page
        thumbnailCell: root.thumbnailCell
    }
}
