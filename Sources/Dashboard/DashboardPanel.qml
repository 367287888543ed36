// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// The column beside the drawn phone: header, then storage; battery and
// apps side by side; the backup card; the maintenance strip.
Column {
    id: root

    required property DashboardModel model
    property Component backupCard: null
    readonly property dashboardTexts texts: model.texts

    DeviceHeader {
        objectName: "deviceHeader"
        width: root.width
        model: root.model
    }
    Item { width: 1; height: 24 }
    Column {
        width: root.width
        spacing: 16

        StoragePanel {
            objectName: "storagePanel"
            width: parent.width
            panel: root.model.storagePanel
            title: root.texts.storageTitle
            badgeText: root.texts.spaceTight
            cleanLinkText: root.texts.goClean
            onClicked: root.model.showStorage()
            onCleanClicked: root.model.showClean()
        }
        Row {
            width: parent.width
            spacing: 16
            MetricTile {
                id: batteryTile
                objectName: "batteryTile"
                width: (parent.width - 16) / 2
                height: Math.max(implicitHeight, appsTile.implicitHeight)
                readonly property metricTileValues tile: root.model.batteryTile
                icon: tile.icon
                title: tile.title
                aside: tile.aside
                value: tile.value
                unit: tile.unit
                progress: tile.progress
                tint: tile.tint
                footer: tile.footer
            }
            AppsPanel {
                id: appsTile
                objectName: "appsPanel"
                width: (parent.width - 16) / 2
                height: batteryTile.height
                panel: root.model.appsPanel
                title: root.texts.appsTitle
                unitText: root.texts.appsUnit
                onClicked: root.model.showApps()
            }
        }
        Loader {
            width: parent.width
            active: root.backupCard !== null
            sourceComponent: root.backupCard
        }
        // The strip keeps its line before there is anything to tell: the
        // column is centred and the drawn phone is as tall as it, so a line
        // that came with the first backup would move the title up and grow
        // the phone.
        Row {
            objectName: "maintenanceStrip"
            readonly property bool shown: root.model.maintenanceSummary.length > 0
            opacity: shown ? 1 : 0
            Accessible.ignored: !shown
            leftPadding: 16
            rightPadding: 16
            spacing: 12
            Text {
                text: root.texts.ledgerTitle
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textSecondary
            }
            Text {
                text: root.model.maintenanceSummary
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
