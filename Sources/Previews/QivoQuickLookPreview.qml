pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Pdf
import QtMultimedia
import Qivo.DesignSystem
import Qivo.Previews

// One local file, drawn by its kind: a picture, a PDF document, a movie or a
// sound (playing as soon as it is shown), the first 8 KiB of a text, or the
// file's icon and name. While it shows the file it keeps `lease`, so the
// preview cache keeps the file.
Item {
    id: root

    required property url url
    property previewLease lease
    property color accent: DesignTokens.highlight

    readonly property alias coordinator: coordinator

    QuickLookCoordinator {
        id: coordinator
    }

    onUrlChanged: coordinator.update(root.url, root.lease)
    onLeaseChanged: coordinator.update(root.url, root.lease)
    Component.onCompleted: coordinator.update(root.url, root.lease)
    Component.onDestruction: coordinator.dismantle()

    Loader {
        objectName: "quickLookContent"
        anchors.fill: parent
        sourceComponent: {
            switch (coordinator.contentKind) {
            case QuickLookCoordinator.Image:
                return pictureView
            case QuickLookCoordinator.AnimatedImage:
                return animatedView
            case QuickLookCoordinator.Pdf:
                return pdfView
            case QuickLookCoordinator.Video:
                return movieView
            case QuickLookCoordinator.Audio:
                return soundView
            case QuickLookCoordinator.Text:
                return textView
            case QuickLookCoordinator.Icon:
                return iconView
            default:
                return null
            }
        }
    }

    Component {
        id: pictureView
        Image {
            objectName: "quickLookPicture"
            source: coordinator.imageSource
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            // Enough for the largest card on a 2x screen; never the full photo.
            sourceSize: Qt.size(2048, 2048)
            smooth: true
            mipmap: true
        }
    }

    Component {
        id: animatedView
        AnimatedImage {
            objectName: "quickLookAnimation"
            source: coordinator.shownUrl
            fillMode: Image.PreserveAspectFit
            playing: true
        }
    }

    Component {
        id: pdfView
        PdfScrollablePageView {
            objectName: "quickLookPdf"
            clip: true
            document: PdfDocument {
                source: coordinator.shownUrl
            }
        }
    }

    Component {
        id: movieView
        Item {
            objectName: "quickLookMovie"
            MediaPlayer {
                id: moviePlayer
                source: coordinator.shownUrl
                videoOutput: movieOutput
                audioOutput: AudioOutput {}
                Component.onCompleted: moviePlayer.play()
            }
            VideoOutput {
                id: movieOutput
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectFit
            }
            TapHandler {
                onTapped: moviePlayer.playbackState === MediaPlayer.PlayingState ? moviePlayer.pause() : moviePlayer.play()
            }
        }
    }

    Component {
        id: soundView
        Column {
            objectName: "quickLookSound"
            spacing: 10
            MediaPlayer {
                id: soundPlayer
                source: coordinator.shownUrl
                audioOutput: AudioOutput {}
                Component.onCompleted: soundPlayer.play()
            }
            Item {
                width: parent.width
                height: (parent.height - fileLabel.height) / 2 - 40
            }
            QivoSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "qivo.play.fill"
                size: 40
                color: root.accent
            }
            Text {
                id: fileLabel
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: coordinator.fileName
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                elide: Text.ElideMiddle
            }
        }
    }

    Component {
        id: textView
        Flickable {
            objectName: "quickLookText"
            clip: true
            contentWidth: width
            contentHeight: textBody.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            Text {
                id: textBody
                x: 14
                y: 12
                width: parent.width - 28
                text: coordinator.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DesignTokens.monoFont
                color: DesignTokens.textPrimary
            }
        }
    }

    Component {
        id: iconView
        Column {
            objectName: "quickLookIcon"
            spacing: 10
            Item {
                width: parent.width
                height: parent.height / 2 - 50
            }
            QivoSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "qivo.file"
                size: 40
                color: root.accent
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: coordinator.fileName
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                elide: Text.ElideMiddle
            }
        }
    }
}
