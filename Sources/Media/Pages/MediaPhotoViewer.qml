// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages
import Qivo.Previews

// Components this file's Loaders load reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// The full-window viewer of one item: black backdrop, the photo (thumbnail
// first, then the decoded photo, the full resolution on zoom) or the played
// file for a video or GIF, and the controls that hide after a pause. Keys
// come through the key monitor; stepping and closing go to the media
// model's previews.
Item {
    id: root

    required property MediaPreviewsSource previews
    required property Localizer strings
    required property MediaViewerItem selection
    property bool reduceMotion: DesignTokens.reduceMotion
    // The player for videos and GIF files, when the previews provide one;
    // it is given `path` (the preview file).
    property Component quickLookView: null

    signal stepRequested(int offset)
    signal closed()

    readonly property MediaPhotoViewerModel viewer: viewerModel

    MediaPhotoViewerModel {
        id: viewerModel
        item: root.selection.item
        resource: root.previews.previewResource
        previewPhase: root.previews.phase
        hasPrevious: root.selection.hasPrevious
        hasNext: root.selection.hasNext
        reduceMotion: root.reduceMotion
        backingScale: Screen.devicePixelRatio
        onClosed: root.closed()
    }

    opacity: viewerModel.isShown ? 1 : 0
    Behavior on opacity {
        enabled: !root.reduceMotion
        NumberAnimation {
            duration: DesignTokens.revealEase
            easing.type: Easing.OutCubic
        }
    }
    Component.onCompleted: viewerModel.appear()

    ViewerKeyMonitor {
        id: keys
        active: true
        window: root.Window.window
        chromeVisible: viewerModel.chromeVisible
        onCloseRequested: viewerModel.close()
        onStepRequested: (offset) => root.stepRequested(offset)
        onZoomRequested: (zoomIn) => {
            if (zoomControl.view)
                zoomControl.view.zoomStep(zoomIn)
        }
        onZoomResetRequested: {
            if (zoomControl.view)
                zoomControl.view.zoomToFit()
        }
        onFullScreenRequested: keys.toggleFullScreen()
    }

    Rectangle {
        anchors.fill: parent
        color: DesignTokens.black
    }

    ZoomController {
        id: zoomControl
    }
    ZoomableImageView {
        objectName: "viewerZoom"
        anchors.fill: parent
        visible: !viewerModel.showsQuickLook
        source: viewerModel.showsImage ? viewerModel.imageSource : ""
        identity: viewerModel.itemID
        pixelSize: viewerModel.pixelSize
        insetTop: MediaPhotoViewerModel.FitInsetTop
        insetBottom: MediaPhotoViewerModel.FitInsetTop
        insetLeft: MediaPhotoViewerModel.FitInsetSide
        insetRight: MediaPhotoViewerModel.FitInsetSide
        controller: zoomControl
        onStepRequested: (delta) => root.stepRequested(delta)
        onMagnified: (magnification, documentSize) => viewerModel.updateNeedsFullSize(magnification,
            documentSize.width)
    }

    Loader {
        objectName: "quickLookSlot"
        anchors.fill: parent
        anchors.topMargin: 64
        anchors.bottomMargin: 64
        anchors.leftMargin: 72
        anchors.rightMargin: 72
        active: viewerModel.showsQuickLook && root.quickLookView !== null
        sourceComponent: root.quickLookView
        onLoaded: item.path = viewerModel.quickLookPath
    }

    HoverHandler {
        id: hover
        onPointChanged: viewerModel.notePointer(hover.point.scenePosition)
    }

    MediaViewerChrome {
        objectName: "viewerChrome"
        anchors.fill: parent
        viewer: viewerModel
        strings: root.strings
        opacity: viewerModel.chromeVisible ? 1 : 0
        enabled: viewerModel.chromeVisible
        Behavior on opacity {
            enabled: !root.reduceMotion
            NumberAnimation {
                duration: viewerModel.chromeVisible ? DesignTokens.quickEase : DesignTokens.revealEase
                easing.type: Easing.OutCubic
            }
        }
        onStepRequested: (offset) => root.stepRequested(offset)
        onCloseRequested: viewerModel.close()
    }
}
