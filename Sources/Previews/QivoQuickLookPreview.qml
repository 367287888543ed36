// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Previews

// One local file, drawn by its kind: a picture, a PDF document, a movie or a
// sound (playing as soon as it is shown), the first 8 KiB of a text, or the
// file's icon and name. While it shows the file it keeps `lease`, so the
// preview cache keeps the file.
Item {
    id: root

    required property url url
    property previewLease lease
    property color accent: DesignTokens.highlight

    readonly property alias coordinator: coordinator

    QuickLookCoordinator {
        id: coordinator
    }

    onUrlChanged: coordinator.update(root.url, root.lease)
    onLeaseChanged: coordinator.update(root.url, root.lease)
    Component.onCompleted: {
        coordinator.update(root.url, root.lease)
        content.show()
    }
    Component.onDestruction: coordinator.dismantle()

    Loader {
        id: content
        objectName: "quickLookContent"
        anchors.fill: parent

        function show() {
            const views = {
                [QuickLookCoordinator.Image]: "QuickLookPicture.qml",
                [QuickLookCoordinator.AnimatedImage]: "QuickLookAnimation.qml",
                [QuickLookCoordinator.Pdf]: "QuickLookPdf.qml",
                [QuickLookCoordinator.Video]: "QuickLookMovie.qml",
                [QuickLookCoordinator.Audio]: "QuickLookSound.qml",
                [QuickLookCoordinator.Text]: "QuickLookText.qml",
                [QuickLookCoordinator.Icon]: "QuickLookIcon.qml"
            }
            const view = views[coordinator.contentKind]
            if (view === undefined)
                content.source = ""
            else
                content.setSource(view, { coordinator: coordinator, accent: root.accent })
        }
    }

    Connections {
        target: coordinator
        function onShownUrlChanged() {
            content.show()
        }
    }
}
