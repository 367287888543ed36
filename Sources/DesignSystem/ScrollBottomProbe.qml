// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// Tells whether more content lies below the visible part of a Flickable;
// `below` changes in a later step, and never twice to the same answer.
Item {
    id: root

    property Flickable flickable: null
    readonly property alias below: reporter.below

    ScrollBottomReporter {
        id: reporter
    }

    function measure() {
        if (!flickable) {
            reporter.measureWithoutScrollView()
            return
        }
        reporter.measure(flickable.contentHeight - (flickable.contentY + flickable.height))
    }

    Connections {
        target: root.flickable
        function onContentYChanged() { root.measure() }
        function onHeightChanged() { root.measure() }
        function onContentHeightChanged() { root.measure() }
    }
    onFlickableChanged: measure()
    Component.onCompleted: measure()
}
