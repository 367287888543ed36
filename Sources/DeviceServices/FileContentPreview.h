// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo {

// What a file holds, for the details pane of the file-transfer page. Filled
// by the transfer view model; equal when every field is equal.
struct FileContentPreview
{
    enum class Kind { Image, Video, Audio, Text, Document, Archive };

    QString id;
    Kind kind = Kind::Document;
    QString fileName;
    std::optional<QByteArray> thumbnailData;
    std::optional<QString> summaryText;
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    std::optional<double> duration; // seconds

    bool operator==(const FileContentPreview &) const = default;

    // "4032 x 3024" when both sides are known and at least 1.
    std::optional<QString> dimensionsText() const;
};

} // namespace Qivo
