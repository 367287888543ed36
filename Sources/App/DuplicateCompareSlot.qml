// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.Duplicates
import Qivo.App

// The compare view over the media model's compared previews, for the media
// page's `compareView` slot.
Item {
    id: root

    // The window's media model.
    required property MediaViewModel media

    MediaDuplicateCompare {
        id: host
        media: root.media
    }

    DuplicateCompareView {
        objectName: "duplicateCompare"
        anchors.fill: parent
        model: host.compare
    }
}
