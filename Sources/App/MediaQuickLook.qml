// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Previews

// The photo viewer's player for videos and GIF files: the prepared preview
// file (`path`, set by the viewer) drawn by its kind, playing when shown.
Item {
    id: root

    property string path

    QivoQuickLookPreview {
        objectName: "mediaQuickLook"
        anchors.fill: parent
        url: root.path.length > 0 ? "file://" + root.path : ""
    }
}
