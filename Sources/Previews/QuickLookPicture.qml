// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Previews

// A still picture of the Quick Look view, decoded off the GUI thread.
Image {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookPicture"
    source: view.coordinator.imageSource
    asynchronous: true
    fillMode: Image.PreserveAspectFit
    // Enough for the largest card on a 2x screen; never the full photo.
    sourceSize.width: 2048
    sourceSize.height: 2048
    smooth: true
    mipmap: true
}
