// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Previews

// A GIF of the Quick Look view, moving.
AnimatedImage {
    id: view
    required property QuickLookCoordinator coordinator
    property color accent

    objectName: "quickLookAnimation"
    source: view.coordinator.shownUrl
    fillMode: Image.PreserveAspectFit
    playing: true
}
