// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// A still picture of the Quick Look view, decoded off the GUI thread,
// fitted inside the view and cut to rounded corners as the tiles' pictures
// are: a square corner stuck out of the card's rounded shape once the
// picture reached its edges.
Item {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookPicture"
    readonly property alias status: picture.status

    RoundedPicture {
        id: picture
        objectName: "quickLookPictureShape"
        readonly property real fit: picture.pictureSize.width > 0 && picture.pictureSize.height > 0
            ? Math.min(view.width / picture.pictureSize.width, view.height / picture.pictureSize.height) : 0
        anchors.centerIn: parent
        width: picture.pictureSize.width * fit
        height: picture.pictureSize.height * fit
        radius: 12
        source: view.coordinator.imageSource
        asynchronous: true
        fillMode: Image.Stretch
        // Enough for the largest card on a 2x screen; never the full photo.
        sourceSize.width: 2048
        sourceSize.height: 2048
    }
}
