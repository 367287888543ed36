// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The hardware check of the connected phone: its battery, display and
// storage, and the serials of its parts against the first ones seen.
Item {
    id: root

    signal closeRequested
    readonly property Localizer strings: AppState.strings

    readonly property HardwareSheetModel sheet: AppState.hardwareSheet
    Component.onCompleted: root.sheet.inspect()
    Component.onDestruction: root.sheet.dismiss()

    implicitHeight: header.implicitHeight + (root.sheet.content === HardwareSheetModel.Report ? Math.min(body.implicitHeight + 28, 620)
                                             : root.sheet.content === HardwareSheetModel.Nothing ? 0 : 240)

    // The colour of a status dot.
    function toneColor(tone: int): color {
        switch (tone) {
        case HardwareSheetModel.Positive: return DesignTokens.positive
        case HardwareSheetModel.Destructive: return DesignTokens.destructive
        case HardwareSheetModel.Caution: return DesignTokens.caution
        }
        return DesignTokens.textTertiary
    }

    ModalHeader {
        id: header
        width: parent.width
        title: root.strings.localized("hardware.title")
        subtitle: root.sheet.subtitle
        onClose: root.closeRequested()
    }

    ShimmerText {
        objectName: "hardwareReading"
        visible: root.sheet.content === HardwareSheetModel.Reading
        anchors.top: header.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: 240
        text: root.strings.localized("hardware.reading")
    }
    Text {
        objectName: "hardwareMessage"
        visible: root.sheet.content === HardwareSheetModel.Failed
        anchors.top: header.bottom
        x: 28
        width: parent.width - 56
        height: 240
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        text: root.sheet.message
        font: DesignTokens.bodyFont
        color: DesignTokens.textSecondary
    }

    Flickable {
        id: flick
        visible: root.sheet.content === HardwareSheetModel.Report
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: body.implicitHeight + 28
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: body
            x: 28
            width: flick.width - 56
            spacing: 24

            Repeater {
                model: root.sheet.sections
                delegate: Column {
                    id: section
                    required property var modelData
                    width: body.width
                    spacing: 12
                    SectionEyebrow {
                        text: section.modelData.title
                    }
                    Repeater {
                        model: section.modelData.rows
                        delegate: Item {
                            id: row
                            required property var modelData
                            readonly property int kind: modelData.kind
                            width: section.width
                            implicitHeight: kind === HardwareSheetModel.Trend ? trend.implicitHeight : line.implicitHeight
                            height: implicitHeight

                            Row {
                                id: line
                                visible: row.kind !== HardwareSheetModel.Trend
                                width: parent.width
                                spacing: 12
                                Text {
                                    visible: row.kind !== HardwareSheetModel.Text
                                    width: 150
                                    text: row.modelData.label
                                    elide: Text.ElideRight
                                    font: DesignTokens.bodyMediumFont
                                    color: DesignTokens.textTertiary
                                }
                                Rectangle {
                                    visible: row.kind === HardwareSheetModel.Status
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 6
                                    height: 6
                                    radius: 3
                                    color: root.toneColor(row.modelData.tone)
                                }
                                TextEdit {
                                    objectName: "hardwareValue"
                                    readOnly: true
                                    selectByMouse: row.kind === HardwareSheetModel.Part
                                    width: Math.min(implicitWidth, line.width - 162 - (badge.visible ? badge.implicitWidth + 16 : 0))
                                    text: row.modelData.value
                                    font: row.kind === HardwareSheetModel.Text ? DesignTokens.bodyFont : DesignTokens.bodyMediumFont
                                    color: row.kind === HardwareSheetModel.Text ? DesignTokens.textSecondary : DesignTokens.textPrimary
                                    wrapMode: row.kind === HardwareSheetModel.Text ? TextEdit.WordWrap : TextEdit.NoWrap
                                    clip: true
                                }
                                Row {
                                    id: badge
                                    visible: row.kind === HardwareSheetModel.Part && row.modelData.badge.length > 0
                                    spacing: 6
                                    leftPadding: 4
                                    anchors.verticalCenter: parent.verticalCenter
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 6
                                        height: 6
                                        radius: 3
                                        color: root.toneColor(row.modelData.badgeTone)
                                    }
                                    Text {
                                        objectName: "hardwareBadge"
                                        text: row.modelData.badge
                                        font: DesignTokens.captionFont
                                        color: DesignTokens.textTertiary
                                    }
                                }
                            }

                            Row {
                                id: trend
                                visible: row.kind === HardwareSheetModel.Trend
                                width: parent.width
                                spacing: 12
                                Text {
                                    width: 150
                                    text: row.modelData.label
                                    font: DesignTokens.bodyMediumFont
                                    color: DesignTokens.textTertiary
                                }
                                Column {
                                    id: chart
                                    width: parent.width - 162
                                    spacing: 6
                                    Shape {
                                        objectName: "capacityTrend"
                                        width: chart.width
                                        height: 48
                                        antialiasing: true
                                        ShapePath {
                                            strokeColor: DesignTokens.accent
                                            strokeWidth: 1.5
                                            fillColor: "transparent"
                                            capStyle: ShapePath.RoundCap
                                            joinStyle: ShapePath.RoundJoin
                                            PathPolyline {
                                                path: root.sheet.trendPath(chart.width, 48)
                                            }
                                        }
                                    }
                                    Item {
                                        width: chart.width
                                        height: first.implicitHeight
                                        Row {
                                            id: first
                                            spacing: 6
                                            Text { text: root.sheet.trendFirstDate; font: DesignTokens.captionFont; color: DesignTokens.textTertiary }
                                            Text { text: root.sheet.trendFirstPercent; font: DesignTokens.captionFont; color: DesignTokens.textSecondary }
                                        }
                                        Row {
                                            anchors.right: parent.right
                                            spacing: 6
                                            Text { text: root.sheet.trendLastDate; font: DesignTokens.captionFont; color: DesignTokens.textTertiary }
                                            Text { text: root.sheet.trendLastPercent; font: DesignTokens.captionFont; color: DesignTokens.textSecondary }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Text {
                width: body.width
                text: root.strings.localized("hardware.appleHistoryNote")
                wrapMode: Text.WordWrap
                lineHeight: 1.15
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
        }
    }
}
