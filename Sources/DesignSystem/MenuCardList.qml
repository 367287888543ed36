// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem

// The column of one presented menu: action rows, notes and dividers, in a
// card; it scrolls when the estimated height exceeds the viewport.
OverlayCardChrome {
    id: root

    required property MenuCardPresenter presenter
    property real viewportHeight: -1

    readonly property MenuCardItemsModel items: presenter.menuItems

    cornerRadius: 16
    topWash: false
    Accessible.role: Accessible.PopupMenu

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.height
        interactive: root.viewportHeight >= 0 && contentHeight > height
        clip: interactive
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds

        Column {
            id: column
            width: scroller.width
            topPadding: 6
            bottomPadding: 6

            Repeater {
                id: rows
                model: root.items
                delegate: Item {
                    id: entry
                    required property int index
                    required property int kind
                    required property string title
                    required property string icon
                    required property string trailing
                    required property bool isChecked
                    required property bool isDisabled
                    required property bool isHighlighted

                    width: column.width
                    height: kind === 0 ? actionRow.implicitHeight : (kind === 1 ? 24 : 9)

                    MenuCardRow {
                        id: actionRow
                        visible: entry.kind === 0
                        anchors.fill: parent
                        symbolName: entry.icon
                        title: entry.title
                        trailing: entry.trailing
                        isChecked: entry.isChecked
                        isDisabled: entry.isDisabled
                        isHighlighted: entry.isHighlighted
                        reservesCheckmark: root.items.reservesCheckmark
                        onClicked: root.presenter.selectRow(entry.index)
                    }
                    Text {
                        visible: entry.kind === 1
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        verticalAlignment: Text.AlignVCenter
                        text: entry.title
                        font: DesignTokens.captionFont
                        color: DesignTokens.textTertiary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Rectangle {
                        visible: entry.kind === 2
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        width: parent.width - 24
                        height: 0.5
                        color: DesignTokens.hairline
                        Accessible.ignored: true
                    }
                }
            }
        }
    }

    Connections {
        target: root.presenter
        function onHighlightedChanged() {
            const entry = rows.itemAt(root.presenter.highlighted)
            if (!entry || !scroller.interactive)
                return
            const top = entry.y
            const bottom = entry.y + entry.height
            if (top < scroller.contentY)
                scroller.contentY = top
            else if (bottom > scroller.contentY + scroller.height)
                scroller.contentY = bottom - scroller.height
        }
    }
}
