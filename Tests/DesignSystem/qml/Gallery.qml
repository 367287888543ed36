// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// Every kit component in its states, on the window canvas, for looking at.
Rectangle {
    id: gallery

    color: DesignTokens.canvas
    width: 1400
    height: 980

    component Caption: Text {
        font: DesignTokens.captionFont
        color: DesignTokens.textTertiary
    }

    Column {
        x: 24
        y: 20
        spacing: 18

        SectionEyebrow { text: "Buttons" }
        Row {
            spacing: 10
            QivoButton { text: "Start backup"; role: QivoButton.Primary; size: QivoButton.Form }
            QivoButton { text: "Primary off"; role: QivoButton.Primary; size: QivoButton.Form; enabled: false }
            QivoButton { text: "Neutral"; role: QivoButton.Neutral; size: QivoButton.Toolbar }
            QivoButton { text: "Neutral off"; role: QivoButton.Neutral; size: QivoButton.Toolbar; enabled: false }
            QivoButton { text: "Delete"; role: QivoButton.Destructive; size: QivoButton.Regular }
            QivoButton { text: "Delete off"; role: QivoButton.Destructive; size: QivoButton.Regular; enabled: false }
            QivoButton { text: "Tinted"; role: QivoButton.Tinted; tint: DesignTokens.positive; size: QivoButton.Compact }
            QivoButton { text: "Tinted off"; role: QivoButton.Tinted; tint: DesignTokens.positive; size: QivoButton.Compact; enabled: false }
            QivoButton {
                role: QivoButton.Neutral
                size: QivoButton.Regular
                contentItem: SwapLabel { title: "Stop"; reserving: ["Start", "Stop everything"]; font: DesignTokens.captionFont; color: DesignTokens.textPrimary }
            }
        }

        SectionEyebrow { text: "Fields and search" }
        Row {
            spacing: 12
            QivoSearchField { prompt: "Search apps"; collapsible: true; fieldWidth: 200 }
            QivoSearchField { prompt: "Search photos"; collapsible: true; fieldWidth: 180; text: "beach" }
            QivoSearchField { prompt: "Search files"; collapsible: false; width: 220 }
            QivoFieldChrome {
                width: 200; focused: true
                Text { anchors.verticalCenter: parent.verticalCenter; text: "Focused field"; font: DesignTokens.bodyFont; color: DesignTokens.textPrimary }
            }
            QivoFieldChrome {
                width: 200; invalid: true
                Text { anchors.verticalCenter: parent.verticalCenter; text: "Invalid field"; font: DesignTokens.bodyFont; color: DesignTokens.textPrimary }
            }
        }

        SectionEyebrow { text: "Symbols, logo, video mark, row leading views" }
        Row {
            spacing: 10
            Repeater {
                model: ["qivo.folder", "qivo.file", "qivo.document", "qivo.photo", "qivo.video", "qivo.camera",
                        "qivo.microphone", "qivo.contact", "qivo.message", "qivo.phone", "qivo.note", "qivo.bookmark",
                        "qivo.book", "qivo.device", "qivo.profile", "qivo.export", "qivo.drop", "qivo.backup",
                        "qivo.apps", "qivo.wifi", "qivo.transfer", "qivo.toMac", "qivo.toIPhone", "qivo.settings",
                        "qivo.screenshot", "qivo.restart", "qivo.power", "qivo.media", "qivo.lock", "qivo.hardware",
                        "qivo.gauge", "qivo.clean", "qivo.audio", "qivo.archive", "qivo.about", "qivo.storage",
                        "qivo.refresh", "qivo.play.fill"]
                QivoSymbol { required property string modelData; name: modelData; size: 16 }
            }
        }
        Row {
            spacing: 12
            Repeater {
                model: ["qivo.battery", "qivo.battery.25", "qivo.battery.50", "qivo.battery.75", "qivo.battery.100", "qivo.battery.charging"]
                QivoSymbol { required property string modelData; name: modelData; size: 16; color: DesignTokens.sage }
            }
            Repeater {
                model: ["chevron.right", "chevron.left", "chevron.down", "xmark", "xmark.circle.fill", "magnifyingglass",
                        "checkmark", "checkmark.circle.fill", "minus", "circle", "circle.fill", "camera.fill", "bolt.fill",
                        "flashlight.off.fill", "folder"]
                QivoSymbol { required property string modelData; name: modelData; size: 14; color: DesignTokens.textSecondary }
            }
            QivoLogoImage { size: 32 }
            QivoLogoImage { size: 32; monochrome: true }
            Rectangle {
                width: 64; height: 64; radius: 6; color: DesignTokens.storageSystem
                VideoMark { anchors.left: parent.left; anchors.bottom: parent.bottom; markScale: VideoMark.Tile }
            }
            Rectangle {
                width: 40; height: 40; radius: 4; color: DesignTokens.storageOther
                VideoMark { anchors.left: parent.left; anchors.bottom: parent.bottom; markScale: VideoMark.Cell }
            }
            RowBlank {}
            RowTile { icon: "qivo.folder"; tint: DesignTokens.caution }
            RowTile { icon: "checkmark"; tint: DesignTokens.positive }
        }

        SectionEyebrow { text: "Tiles, bars and legends" }
        Row {
            spacing: 16
            Item {
                width: 300; height: 120
                TileSurface { anchors.fill: parent; padding: 0 }
                Column {
                    x: 16; y: 14; width: parent.width - 32; spacing: 14
                    TileHeader { width: parent.width; icon: "qivo.storage"; title: "Storage"; badge: "Space tight"; badgeTint: DesignTokens.caution }
                    SegmentBar {
                        width: parent.width
                        parts: [{ id: "apps", value: 40, tint: DesignTokens.storageApps },
                                { id: "photos", value: 25, tint: DesignTokens.storagePhotos },
                                { id: "other", value: 10, tint: DesignTokens.storageOther },
                                { id: "system", value: 5, tint: DesignTokens.storageSystem },
                                { id: "rest", value: 0.001, tint: DesignTokens.storageRest }]
                        total: 128
                        barHeight: 8
                    }
                    Row {
                        spacing: 12
                        LegendItem { tint: DesignTokens.storageApps; title: "Apps"; value: "40.0 GB" }
                        LegendItem { tint: DesignTokens.storagePhotos; title: "Photos"; value: "25.0 GB" }
                    }
                }
            }
            Item {
                width: 300; height: 120
                TileSurface { anchors.fill: parent; padding: 0 }
                Column {
                    x: 16; y: 14; width: parent.width - 32; spacing: 14
                    TileHeader { width: parent.width; icon: "qivo.battery.75"; title: "Battery (no badge)" }
                    HUDGaugeBar { width: parent.width; progress: 0.72; tint: DesignTokens.sage; barHeight: 8 }
                    QivoInlineProgress { width: parent.width; progress: 0.45 }
                    QivoInlineProgress { width: parent.width; progress: 0 }
                }
            }
            Column {
                spacing: 12
                PageSegmentedControl { values: ["photos", "videos", "albums"]; titles: ["Photos", "Videos", "Albums"]; selection: "videos" }
                Row {
                    spacing: 8
                    DropdownLabel { title: "Name"; size: QivoButton.Regular }
                    DropdownLabel { title: "Every day"; icon: "qivo.backup"; fixedWidth: 160; size: QivoButton.Toolbar }
                    DropdownLabel { title: "A very long title that is cut"; maxTitleWidth: 90; size: QivoButton.Compact }
                }
                Row {
                    spacing: 10
                    SelectionCheckbox { checkState: SelectionCheckbox.None }
                    SelectionCheckbox { checkState: SelectionCheckbox.None; isLocked: true }
                    SelectionCheckbox { checkState: SelectionCheckbox.Partial }
                    SelectionCheckbox { checkState: SelectionCheckbox.All }
                    SelectionCheckbox { checkState: SelectionCheckbox.All; isLocked: true }
                    SelectionActionLink { text: "Select all"; tint: DesignTokens.accent }
                    SelectionActionLink { text: "Clear"; enabled: false }
                }
                ShimmerText { text: "Reading apps…"; font: DesignTokens.bodyFont; color: DesignTokens.textSecondary }
            }
        }

        SectionEyebrow { text: "Sheets and cards" }
        Row {
            spacing: 16
            OverlayCardChrome {
                width: 420; height: 170; topWash: true; cornerRadius: 20
                Column {
                    width: parent.width
                    ModalHeader { width: parent.width; title: "Settings"; subtitle: "Backups, previews and more" }
                    HairlineDivider { width: parent.width }
                    Item { width: parent.width; height: 20 }
                    FooterBar {
                        width: parent.width
                        Text { text: "Footer bar: 3 selected"; font: DesignTokens.captionFont; color: DesignTokens.textSecondary }
                    }
                }
            }
            OverlayCardChrome {
                width: 420; height: 170; cornerRadius: 20
                ModalHeader { width: parent.width; title: "Storage of a phone with a long name"; hasBack: true }
            }
            ActionPanel {
                width: 300; minHeight: 120
                Column {
                    spacing: 10
                    Text { text: "Action panel"; font: DesignTokens.headlineFont; color: DesignTokens.textPrimary }
                    QivoButton { text: "Continue"; role: QivoButton.Primary; size: QivoButton.Regular }
                }
            }
        }
    }
}
