// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tools/FramedScreenshot.h"

#include "Dashboard/PhoneFrame.h"
#include "Device/DeviceAppearance.h"
#include "Platform/Text/Localized.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Qivo::FramedScreenshot {

// Draws a phone's frame around a captured screen and stores the result as a PNG file. render()
// lays the picture out in points and uses scale() to choose the canvas's pixels, so the frame is
// drawn at the capture's own density. save() is a separate step that takes the finished bytes and
// gets the file's name from baseName().
int scale(const QSize &pixels, const DeviceGeometry &geometry)
{
    const double points = std::max(geometry.screenSize.width(), geometry.screenSize.height());
    if (points <= 0)
        return 1;
    // std::round rounds halves away from zero.
    const double ratio = double(std::max(pixels.width(), pixels.height())) / points;
    return std::max(int(std::round(ratio)), 1);
}

std::optional<QByteArray> render(const DeviceInfo &info, const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const DeviceGeometry geometry = resolveGeometry(info, image);
    const QSizeF frame(geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing,
        geometry.screenSize.height() + geometry.bezel.top + geometry.bezel.bottom);
    const int pixelsPerPoint = scale(image.size(), geometry);
    const QSizeF picture(frame.width() + 2 * margin, frame.height() + 2 * margin);
    // Rounded up so that a fraction of a pixel is not cut off. A 410x870 point frame with its
    // margins is 426x886, at scale 3 1278x2658 pixels.
    const QSize pixels(
        int(std::ceil(picture.width() * pixelsPerPoint)), int(std::ceil(picture.height() * pixelsPerPoint)));
    if (pixels.isEmpty())
        return std::nullopt;
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    // A new QImage holds undefined pixels; without this the margin would show them.
    canvas.fill(Qt::transparent);
    PhoneFrameInputs inputs;
    inputs.info = info;
    inputs.screenshot = image;
    inputs.drawsCrease = false;
    {
        // The scope ends the painter before the canvas is encoded.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaling comes first so that the margin counts in points: 8 points at scale 3 are 24
        // pixels.
        painter.scale(pixelsPerPoint, pixelsPerPoint);
        painter.translate(margin, margin);
        paintPhoneFrame(painter, frame, inputs);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(canvas))
        return std::nullopt;
    return png;
}

QString baseName(const QString &phoneName, const QDateTime &date)
{
    // The C locale keeps the digits and the format the same whatever the user's language.
    const QString dateText = QLocale::c().toString(date, QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString base = localized(u"screenshot.fileName", phoneName, dateText);
    // Done on the finished text, so a "/" from the phone's name or from the translation cannot act
    // as a folder separator.
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    base.replace(QChar(u'\0'), QLatin1Char('-'));
    return base;
}

std::optional<QString> save(
    const QByteArray &png, const QString &folder, const QString &phoneName, const QDateTime &date)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    const QDir dir(folder);
    const QString base = baseName(phoneName, date);
    QString path = dir.filePath(base + QStringLiteral(".png"));
    // exists() follows links and is false for a dangling one, so links are tested separately.
    for (int counter = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++counter)
        path = dir.filePath(QStringLiteral("%1 %2.png").arg(base).arg(counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    // flush() brings out write errors, such as a full disk, that buffering would hide.
    if (file.write(png) != png.size() || !file.flush()) {
        file.close();
        // NewOnly guarantees that this call created the file, so no one else's is removed.
        file.remove();
        return std::nullopt;
    }
    file.close();
    return path;
}

} // namespace Qivo::FramedScreenshot
