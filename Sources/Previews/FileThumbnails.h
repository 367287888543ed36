// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileContentPreview.h"
#include "Previews/FileKinds.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QUrl>

#include <optional>

namespace Qivo {

// Whether a name (a file name or a path) is of a kind that can be
// previewed, by its extension alone: pictures, movies, sounds, PDF and text
// files, office documents and ZIP archives (for sounds, texts, documents
// and archives no picture is made). Reads no file; any thread.
bool canMakeFileThumbnail(QStringView name);

// The preview record of a local file, made on the shared worker pool and
// never on the GUI thread: a JPEG thumbnail (pictures at most 640 pixels
// on the longer side, a movie frame at most 640 × 360 taken at most 0.2 s
// in, a PDF's first page at most 640 × 480), the pixel size of pictures and
// movies, the length of movies and sounds, the first four lines of a text,
// or a short label. `id` defaults to the file's path. The future's value is
// none when the file has no kind or its content cannot be read as that kind;
// it never reports an error. Cancelling the future stops nothing: the work
// runs to its end and writes no file.
QFuture<std::optional<FileContentPreview>> makeFileThumbnail(
    const QUrl &fileURL, const std::optional<QString> &id = std::nullopt);

namespace FileThumbnails {

inline constexpr int pictureLongSide = 640;
inline constexpr double movieFrameSeconds = 0.2;
inline constexpr QSize movieFrameBound { 640, 360 };
inline constexpr QSize pdfPageBound { 640, 480 };
inline constexpr int jpegQuality = 94;

// JPEG bytes of an image at quality 0.94; none when it cannot be encoded.
std::optional<QByteArray> jpegData(const QImage &image);

// The builders, blocking, each given the file's path and the resolved id.
std::optional<FileContentPreview> makeImagePreview(const QString &path, const QString &id);
std::optional<FileContentPreview> makeVideoPreview(const QString &path, const QString &id);
std::optional<FileContentPreview> makeAudioPreview(const QString &path, const QString &id);
std::optional<FileContentPreview> makePDFPreview(const QString &path, const QString &id);
std::optional<FileContentPreview> makeTextPreview(const QString &path, const QString &id);
FileContentPreview makeLabelPreview(const QString &path, const QString &id, FileContentPreview::Kind kind);

// The whole record, blocking: what makeFileThumbnail runs on the pool.
std::optional<FileContentPreview> makePreview(const QString &path, const QString &id);

// When the movie's frame is taken: at most 0.2 s in, at 0 s when the length
// is unknown, never before the start.
double frameSeconds(std::optional<double> duration);

} // namespace FileThumbnails

} // namespace Qivo
