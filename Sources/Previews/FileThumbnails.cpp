// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/FileThumbnails.h"

#include "Previews/PictureDecoder.h"
#include "Previews/VideoProbe.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace Qivo {

namespace FileThumbnails {

namespace {

// Builders call this only after their content has proved readable, so a failed load gives none
// instead of a half-filled record. Fields not set here keep their defaults until the builder fills
// them.
FileContentPreview record(const QString &path, const QString &id, FileContentPreview::Kind kind)
{
    FileContentPreview preview;
    preview.id = id;
    preview.kind = kind;
    preview.fileName = QFileInfo(path).fileName();
    return preview;
}

QString upperExtension(const QString &path)
{
    return FileKinds::extensionOf(path).toUpper();
}

// Drops an infinite or not-a-number length, so a record holds either a real count of seconds or
// none.
std::optional<double> finite(std::optional<double> seconds)
{
    if (seconds && std::isfinite(*seconds))
        return seconds;
    return std::nullopt;
}

} // namespace

// Encodes in memory. The builders store the result as it is, so a picture that cannot be encoded
// costs the record its thumbnail but not the record itself.
std::optional<QByteArray> jpegData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // JPEG has no alpha: a transparent picture is laid on white, not black.
    QImage opaque = image;
    // Only a picture with alpha is redrawn; any other shares its pixels with the argument and is
    // written directly.
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        // The painter works in logical units, so the canvas needs the same ratio: without it a
        // picture of ratio 2 would be drawn at half size in the top left corner.
        opaque.setDevicePixelRatio(image.devicePixelRatio());
        // The painter ends with this block, so painting is finished before the writer reads the
        // canvas.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque))
        return std::nullopt;
    return bytes;
}

// A length of 5 s gives 0.2, 0.1 s gives 0.1, and a negative one gives 0.
double frameSeconds(std::optional<double> duration)
{
    if (!duration)
        return 0;
    // NaN is caught first because its comparisons are all false: std::min and then std::max would
    // hand it through unchanged.
    const double seconds = std::isnan(*duration) ? movieFrameSeconds : std::min(*duration, movieFrameSeconds);
    return std::max(seconds, 0.0);
}

std::optional<FileContentPreview> makeImagePreview(const QString &path, const QString &id)
{
    // Made from the picture itself, never from a smaller embedded one.
    const auto picture = PictureDecoder::decode(path, pictureLongSide, false);
    if (picture.image.isNull())
        return std::nullopt;
    auto preview = record(path, id, FileContentPreview::Kind::Image);
    // The recorded size is that of the stored picture, not of the reduced one decoded here; an
    // empty size leaves both fields unset.
    const QSize stored = picture.storedSize();
    if (!stored.isEmpty()) {
        preview.pixelWidth = stored.width();
        preview.pixelHeight = stored.height();
    }
    preview.thumbnailData = jpegData(picture.image);
    return preview;
}

// A file without a video track gives none, but a frame that cannot be taken only leaves the
// thumbnail out.
std::optional<FileContentPreview> makeVideoPreview(const QString &path, const QString &id)
{
    const auto facts = VideoProbe::probe(path);
    if (!facts || !facts->hasVideo)
        return std::nullopt;
    auto preview = record(path, id, FileContentPreview::Kind::Video);
    const QSize shown = facts->shownSize();
    if (shown.width() >= 1)
        preview.pixelWidth = shown.width();
    if (shown.height() >= 1)
        preview.pixelHeight = shown.height();
    // The record takes the filtered length, while frameSeconds gets the raw one, since it copes
    // with NaN and infinity itself.
    preview.duration = finite(facts->duration);
    const QImage frame = VideoProbe::frameAt(path, frameSeconds(facts->duration), movieFrameBound);
    preview.thumbnailData = jpegData(frame);
    return preview;
}

// An audio track is all that is asked for. The label is the extension in capitals, or AUDIO for a
// name without one.
std::optional<FileContentPreview> makeAudioPreview(const QString &path, const QString &id)
{
    const auto facts = VideoProbe::probe(path);
    if (!facts || !facts->hasAudio)
        return std::nullopt;
    auto preview = record(path, id, FileContentPreview::Kind::Audio);
    preview.duration = finite(facts->duration);
    const QString extension = upperExtension(path);
    preview.summaryText = extension.isEmpty() ? QStringLiteral("AUDIO") : extension;
    return preview;
}

std::optional<FileContentPreview> makePDFPreview(const QString &path, const QString &id)
{
    QPdfDocument document;
    // The page count is asked only after a successful load, and a document without pages has
    // nothing to show.
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1)
        return std::nullopt;
    const QSizeF page = document.pagePointSize(0);
    QSize size = pdfPageBound;
    // Scales the first page up or down to touch the bound: 595 × 842 points become 339 × 480
    // pixels. A very narrow page could round to a side of 0, so each side is kept at 1 or more. A
    // page without a usable size is rendered at the whole bound.
    if (page.width() > 0 && page.height() > 0)
        size = page.scaled(QSizeF(pdfPageBound), Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    auto preview = record(path, id, FileContentPreview::Kind::Document);
    preview.thumbnailData = jpegData(document.render(0, size));
    const QFileInfo info(path);
    // Only the last extension is cut, so "report.v2.pdf" gives "report.v2"; ".pdf" has an empty
    // base name and falls back to the full file name.
    preview.summaryText = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    return preview;
}

std::optional<FileContentPreview> makeTextPreview(const QString &path, const QString &id)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(FileKinds::textPrefixBytes);
    // The second argument says that the file goes on past the bytes read, so the text may have
    // been cut at any byte.
    const auto text = FileKinds::decodeText(bytes, file.size() > FileKinds::textPrefixBytes);
    if (!text)
        return std::nullopt;
    const QString summary = FileKinds::firstLines(*text, 4);
    // A text whose first lines come out empty gets no preview at all, not a blank one.
    if (summary.isEmpty())
        return std::nullopt;
    auto preview = record(path, id, FileContentPreview::Kind::Text);
    preview.summaryText = summary;
    return preview;
}

FileContentPreview makeLabelPreview(const QString &path, const QString &id, FileContentPreview::Kind kind)
{
    auto preview = record(path, id, kind);
    const QString extension = upperExtension(path);
    preview.summaryText = extension.isEmpty() ? QFileInfo(path).fileName() : extension;
    return preview;
}

// Picks the builder by the extension's kind alone; the builder then decides whether the content
// fits. Label previews cannot fail, so these kinds always give a record.
std::optional<FileContentPreview> makePreview(const QString &path, const QString &id)
{
    const auto kind = FileKinds::kindOf(path);
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case FileKind::Image:
        return makeImagePreview(path, id);
    case FileKind::Video:
        return makeVideoPreview(path, id);
    case FileKind::Audio:
        return makeAudioPreview(path, id);
    case FileKind::Pdf:
        return makePDFPreview(path, id);
    case FileKind::Text:
        return makeTextPreview(path, id);
    case FileKind::Document:
        return makeLabelPreview(path, id, FileContentPreview::Kind::Document);
    case FileKind::Archive:
        return makeLabelPreview(path, id, FileContentPreview::Kind::Archive);
    }
    return std::nullopt;
}

} // namespace FileThumbnails

// Asks the same question as makeFileThumbnail does of its path, so a path refused here is answered
// there with a ready none.
bool canMakeFileThumbnail(QStringView name)
{
    return FileKinds::kindOf(name).has_value();
}

QFuture<std::optional<FileContentPreview>> makeFileThumbnail(const QUrl &fileURL, const std::optional<QString> &id)
{
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    // An id that is given is kept even if it is empty; only a missing one is replaced by the path.
    const QString resolved = id.value_or(path);
    // Labels need no file: they are made at once, as is the answer for a
    // name of no kind.
    const auto kind = FileKinds::kindOf(path);
    if (!kind || *kind == FileKind::Document || *kind == FileKind::Archive)
        return QtFuture::makeReadyFuture(FileThumbnails::makePreview(path, resolved));
    // The task keeps its own copies of both strings, so the caller's may be gone before a worker
    // starts.
    return QtConcurrent::run(&FileThumbnails::makePreview, path, resolved);
}

} // namespace Qivo
