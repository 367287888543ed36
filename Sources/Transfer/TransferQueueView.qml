// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Transfer

// The job queue below the browser: title, state line and count, then one
// row per job with its progress, status word and its one action.
FooterBar {
    id: panel

    required property TransferPageModel model
    required property Localizer strings
    readonly property TransferJobList jobs: model.queue.jobs

    implicitHeight: content.implicitHeight + 12 + 8

    FontMetrics {
        id: captionMetrics
        font: DesignTokens.captionFont
    }

    Column {
        id: content
        x: 12
        y: 12
        width: parent.width - 24
        spacing: panel.jobs.count > 0 ? 12 : 4

        Row {
            width: parent.width
            Column {
                spacing: 4
                width: parent.width - total.width
                Text {
                    text: panel.strings.localized("transfer.queue")
                    font: DesignTokens.headlineFont
                    color: DesignTokens.textPrimary
                }
                Text {
                    objectName: "queueState"
                    text: panel.jobs.stateLine
                    font: DesignTokens.captionFont
                    color: DesignTokens.textTertiary
                }
            }
            Text {
                id: total
                visible: panel.jobs.count > 0
                text: panel.jobs.totalText
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
        }

        ListView {
            id: list
            objectName: "queueList"
            // No current item: nothing here shows one, and a list with one moves an
            // (invisible) highlight after it, a frame at every refresh while it
            // follows the item's size and place.
            currentIndex: -1
            width: parent.width
            height: panel.jobs.listHeight
            visible: panel.jobs.count > 0
            clip: true
            spacing: 4
            model: panel.jobs
            boundsBehavior: Flickable.StopAtBounds

            // A job added below the rows in view is brought into it: the
            // user sees the copy they just asked for. Jobs are only ever
            // added at the end, and every row is as high as the next, so
            // the content grows only by a new row, once the list has laid
            // it out (its count changes before that).
            onContentHeightChanged: list.positionViewAtEnd()
            delegate: Item {
                id: job
                required property int index
                required property string fileName
                required property string detailText
                required property int status
                required property string statusText
                required property color statusColor
                required property real progress
                required property string actionSymbol
                required property color actionTint
                required property string actionTextKey
                required property bool actionEnabled
                required property string symbol
                required property string thumbnail
                required property bool thumbnailIsVideo

                width: list.width
                height: 40
                Component.onCompleted: panel.jobs.rowShown(job.index, true)
                Component.onDestruction: panel.jobs.rowShown(job.index, false)

                Row {
                    anchors.fill: parent
                    anchors.topMargin: 5
                    anchors.bottomMargin: 5
                    spacing: 8

                    TransferJobThumbnail {
                        objectName: "jobThumbnail"
                        width: 34
                        height: 30
                        symbol: job.symbol
                        thumbnail: job.thumbnail
                        thumbnailIsVideo: job.thumbnailIsVideo
                    }
                    // The name's baseline stays where the font puts it: a
                    // symbol of a control character drawn from a fallback
                    // font would otherwise push the line and the detail down.
                    Item {
                        width: parent.width - 34 - 84 - 68 - 24 - 4 * 8
                        height: captionMetrics.height * 2 + 4
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            id: jobName
                            objectName: "jobName"
                            y: captionMetrics.ascent - jobName.baselineOffset
                            width: parent.width
                            text: job.fileName
                            textFormat: Text.PlainText
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        Text {
                            objectName: "jobDetail"
                            y: captionMetrics.height + 4
                            width: parent.width
                            text: job.detailText
                            font: DesignTokens.captionFont
                            color: DesignTokens.textTertiary
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    QivoInlineProgress {
                        objectName: "jobProgress"
                        width: 84
                        anchors.verticalCenter: parent.verticalCenter
                        progress: job.progress
                        tint: DesignTokens.highlight
                    }
                    Text {
                        width: 68
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: job.statusText
                        font: DesignTokens.captionFont
                        color: job.statusColor
                    }
                    Item {
                        width: 24
                        height: 24
                        anchors.verticalCenter: parent.verticalCenter
                        CircleIconButton {
                            objectName: "jobAction"
                            anchors.centerIn: parent
                            width: 24
                            height: 24
                            visible: job.actionSymbol.length > 0
                            plain: true
                            symbol: job.actionSymbol
                            symbolSize: 12
                            tint: job.actionTint
                            textKey: job.actionTextKey
                            enabled: job.actionEnabled
                            onClicked: panel.model.runJobActionAt(job.index)
                        }
                    }
                }
            }
        }
    }
}
