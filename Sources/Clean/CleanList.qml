pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Clean

// The body of the clean page: its sections of rows, each with its title.
Column {
    id: root

    required property CleanPageModel page
    property Item frameSpace: null

    spacing: 20

    Repeater {
        model: root.page.sections
        delegate: Column {
            id: section

            required property cleanSectionValues modelData

            objectName: "section:" + modelData.title
            width: root.width

            Text {
                x: 12
                width: parent.width - 24
                bottomPadding: 8
                text: section.modelData.title
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
            Repeater {
                model: section.modelData.rows
                delegate: CleanRow {
                    required property cleanRowValues modelData
                    width: section.width
                    page: root.page
                    row: modelData
                    frameSpace: root.frameSpace
                }
            }
        }
    }
}
