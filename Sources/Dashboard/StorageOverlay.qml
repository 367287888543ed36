// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Dashboard

// The storage sheet: free and used space, the largest apps and what the
// Clean page can reclaim.
Item {
    id: root

    required property DashboardModel model
    readonly property storageSheetValues sheet: model.storageSheet
    readonly property dashboardTexts texts: model.texts
    signal closeRequested

    readonly property string phone: model.udid
    property string shownPhone
    function appear() {
        if (phone === shownPhone)
            return;
        shownPhone = phone;
        root.model.storageSheetAppeared();
    }
    onPhoneChanged: appear()
    Component.onCompleted: appear()

    implicitHeight: header.implicitHeight + (root.sheet.hasFacts ? body.implicitHeight + 28 : 240)

    SheetHeader {
        id: header
        width: parent.width
        title: root.texts.storageSheetTitle
        subtitle: root.sheet.subtitle
        onCloseClicked: root.closeRequested()
    }
    Text {
        objectName: "storageUnavailable"
        visible: !root.sheet.hasFacts
        anchors.top: header.bottom
        width: parent.width
        height: 240
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.texts.storageUnavailable
        font: DesignTokens.bodyFont
        color: DesignTokens.textSecondary
    }
    Flickable {
        visible: root.sheet.hasFacts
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
            width: parent.width - 56
            spacing: 32

            Column {
                width: parent.width
                spacing: 12
                Item {
                    width: parent.width
                    height: free.implicitHeight
                    Row {
                        spacing: 5
                        Text { id: free; objectName: "sheetFree"; text: root.sheet.freeText; font: DesignTokens.roundedTitle(26); color: DesignTokens.textPrimary }
                        Text { anchors.baseline: free.baseline; text: root.sheet.unitText; font: DesignTokens.bodySemiboldFont; color: DesignTokens.textSecondary }
                    }
                    Text {
                        anchors.right: parent.right
                        y: free.baselineOffset - baselineOffset
                        text: root.sheet.storageLine
                        font: DesignTokens.captionFont
                        color: DesignTokens.textSecondary
                    }
                }
                SegmentBar {
                    width: parent.width
                    parts: root.sheet.segments
                    total: root.sheet.hasFacts ? root.sheet.total : -1
                    barHeight: 10
                    track: DesignTokens.storageFree
                }
                Row {
                    objectName: "sheetLegend"
                    spacing: 16
                    Repeater {
                        model: root.sheet.legend
                        LegendItem { required property legendEntry modelData; tint: modelData.tint; title: modelData.title; value: modelData.value }
                    }
                }
            }
            SheetSection {
                objectName: "appsSection"
                width: parent.width
                title: root.texts.appsTitle
                detail: root.sheet.appsDetail
                linkText: root.texts.manageApps
                rows: root.sheet.appRows
                emptyText: root.sheet.appsStatus
                onLinkClicked: { root.closeRequested(); root.model.showApps(); }
            }
            SheetSection {
                objectName: "reclaimableSection"
                width: parent.width
                title: root.texts.reclaimableTitle
                detail: root.sheet.reclaimableDetail
                linkText: root.texts.goClean
                rows: root.sheet.reclaimableRows
                emptyText: root.texts.nothingToClean
                onLinkClicked: { root.closeRequested(); root.model.showClean(); }
            }
        }
    }
}
