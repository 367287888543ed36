// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Clean

// The body of the clean page: its sections of rows, each with its title.
// Sections and rows are kept by their ids, so a row lives on while the page
// changes and its expansion animates.
Column {
    id: root

    required property CleanPageModel page
    property Item frameSpace: null

    spacing: 20

    Repeater {
        model: root.page.sections
        delegate: Column {
            id: section

            required property string sectionID
            required property string title
            required property CleanRowListModel rows

            objectName: "section:" + sectionID
            width: root.width

            Text {
                x: 12
                width: parent.width - 24
                bottomPadding: 8
                text: section.title
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
            Repeater {
                model: section.rows
                delegate: CleanRow {
                    width: section.width
                    page: root.page
                    frameSpace: root.frameSpace
                }
            }
        }
    }
}
