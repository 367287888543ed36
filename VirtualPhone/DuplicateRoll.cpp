// SPDX-License-Identifier: GPL-3.0-or-later
#include "DuplicateRoll.h"

#include "Phone.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace VirtualPhone {

namespace {

// A SplitMix64 step: the caller's state moves on by a fixed odd constant and a scrambled copy of
// it is returned. The state is taken by reference, so a picture depends on how many draws come
// before each of its parts; an added draw changes what follows it.
quint64 mix(quint64 &state)
{
    quint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is at
// least 0 and below 1, so int(unit(state) * 6) gives 0 to 5 and cannot reach 6.
double unit(quint64 &state)
{
    return double(mix(state) >> 11) / double(1ull << 53);
}

// Uses up three draws. Any hue may come, but saturation stays within 0.35 to 0.85 and value within
// 0.35 to 0.95, which keeps out greys and near-blacks.
QColor colour(quint64 &state)
{
    return QColor::fromHsvF(unit(state), 0.35 + 0.5 * unit(state), 0.35 + 0.6 * unit(state));
}

// Picked by a draw modulo the size of the list, so adding or removing a word changes the texts
// that a given seed produces.
const char *const words[] = { "invoice", "total", "amount", "meeting", "notes", "project", "delivery", "account",
    "number", "summary", "payment", "order", "street", "phone", "review", "draft", "budget", "report" };

} // namespace

// Two separate streams feed the picture. The palette depends on the seed alone and the layout on
// seed and arrangement, so another arrangement of one seed keeps the colours and moves the shapes.
QImage duplicateScene(quint32 seed, int width, int height, int arrangement)
{
    quint64 palette = seed * 7919ull + 17;
    // The shift leaves the low 20 bits to the arrangement: 0 puts 3 there, 1 puts 104732, so
    // neighbouring arrangements start from different states.
    quint64 layout = (quint64(seed) << 20) + quint64(arrangement) * 104729ull + 3;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The place: sky and ground colours and where the horizon lies.
    const QColor sky = colour(palette);
    const QColor ground = colour(palette);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, sky.lighter(130));
    gradient.setColorAt(0.55, sky);
    // So close to the stop before it that the blend looks like an edge: at height 480 the sky
    // turns to ground between rows 264 and 269.
    gradient.setColorAt(0.56, ground);
    gradient.setColorAt(1, ground.darker(140));
    painter.fillRect(image.rect(), gradient);
    QList<QColor> things;
    for (int i = 0; i < 4; ++i)
        things.append(colour(palette));
    // The shot: what stands where.
    const int count = 7 + int(unit(layout) * 6);
    // Seven to twelve shapes, later ones covering earlier ones. The four colours are reused in
    // turn, and ellipse, rounded rectangle and triangle alternate.
    for (int i = 0; i < count; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(things[i % things.size()]);
        const double w = width * (0.08 + 0.3 * unit(layout));
        const double h = height * (0.08 + 0.4 * unit(layout));
        // The draw places the centre, not the left edge, so a shape may hang over the side of the
        // picture. Vertically the centre stays between 20 and 90 % of the height.
        const double x = width * unit(layout) - w / 2;
        const double y = height * (0.2 + 0.7 * unit(layout)) - h / 2;
        if (i % 3 == 0)
            painter.drawEllipse(QRectF(x, y, w, h));
        else if (i % 3 == 1)
            painter.drawRoundedRect(QRectF(x, y, w, h), w * 0.1, h * 0.1);
        else {
            QPainterPath path;
            path.moveTo(x, y + h);
            path.lineTo(x + w / 2, y);
            path.lineTo(x + w, y + h);
            path.closeSubpath();
            painter.drawPath(path);
        }
    }
    // Grain, so recompression has something to change.
    painter.end();
    // The painter has ended by now, so the pixels can be written directly. Seed and arrangement
    // both enter, which makes the grain repeatable for a given shot.
    quint64 grain = seed * 31ull + quint64(arrangement);
    for (int y = 0; y < height; y += 2) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Every third pixel of every second row, with the start alternating: rows 0, 4, 8 begin at
        // column 0 and rows 2, 6, 10 at column 1.
        for (int x = (y / 2) % 2; x < width; x += 3) {
            // A remainder of 0 to 12 becomes -6 to 6. The same step goes to red, green and blue,
            // and the clamp stops a channel from spilling into its neighbour.
            const int d = int(mix(grain) % 13) - 6;
            const QRgb p = row[x];
            row[x] = qRgb(
                std::clamp(qRed(p) + d, 0, 255), std::clamp(qGreen(p) + d, 0, 255), std::clamp(qBlue(p) + d, 0, 255));
        }
    }
    return image;
}

QImage textPage(quint32 seed, int width, int height)
{
    // Pages differ as real ones do: margins, type size, a heading, paragraph
    // breaks and ragged line ends, and now and then a picture block.
    quint64 state = seed * 6007ull + 5;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(248, 247, 242));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    // Between 22 and 34 type heights fit the page: at height 480 that gives 21 down to 14 pixels.
    // The floor of 12 keeps small pages legible and the line height above zero.
    font.setPixelSize(std::max(12, int(height / (22 + 12 * unit(state)))));
    const int line = font.pixelSize() * 3 / 2;
    const int left = int(width * (0.05 + 0.12 * unit(state)));
    // A coordinate, not a margin width: the column runs from left to right, and its width is right
    // - left.
    const int right = width - int(width * (0.05 + 0.12 * unit(state)));
    int y = int(height * (0.04 + 0.1 * unit(state)));
    QFont heading = font;
    heading.setPixelSize(font.pixelSize() * 2);
    heading.setBold(true);
    painter.setFont(heading);
    painter.setPen(QColor(25, 25, 30));
    painter.drawText(QRect(left, y, right - left, heading.pixelSize() * 3 / 2), Qt::AlignLeft | Qt::AlignVCenter,
        QString::fromLatin1(words[mix(state) % std::size(words)]).toUpper());
    y += heading.pixelSize() * 2;
    painter.setFont(font);
    // Each branch below moves y down by at least a line, so the loop ends. It stops once less than
    // a full line is left.
    while (y < height - line) {
        if (mix(state) % 7 == 0) { // a paragraph break
            y += line;
            continue;
        }
        if (mix(state) % 11 == 0) { // a picture block
            // Two to five lines high and 30 to 80 % of the column wide. The block may run past the
            // bottom, where the painter cuts it off.
            const int h = int(line * (2 + 3 * unit(state)));
            const int w = int((right - left) * (0.3 + 0.5 * unit(state)));
            // The offset is a share of the width the block leaves free, so it stays between the
            // margins.
            painter.fillRect(QRect(left + int((right - left - w) * unit(state)), y, w, h), colour(state));
            y += h + line / 2;
            continue;
        }
        const int length = int((right - left) * (0.35 + 0.65 * unit(state)));
        QString text;
        // Estimates a character at 0.62 of the type size. For a length of 300 and 20 pixel type
        // the limit is 24.2, so words are added until there are at least 25 characters.
        while (text.size() < length / (font.pixelSize() * 0.62)) {
            text += QString::fromLatin1(words[mix(state) % std::size(words)]) + QLatin1Char(' ');
            if (mix(state) % 5 == 0)
                text += QString::number(mix(state) % 10000) + QLatin1Char(' ');
        }
        // The rectangle is only as wide as the chosen length, so words beyond it are cut and the
        // line ends ragged.
        painter.drawText(QRect(left, y, length, line), Qt::AlignLeft | Qt::AlignVCenter, text);
        y += line;
    }
    return image;
}

QImage screenshotPicture(quint32 seed, int width, int height)
{
    // An app's list: a coloured bar, rows of varying height, some with a
    // picture, the texts of varying length.
    quint64 state = seed * 4421ull + 9;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(mix(state) % 2 ? QColor(242, 242, 247) : QColor(255, 255, 255));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    // Scaled by the width, since the roll's screenshots are upright: at 270 pixels wide the
    // division gives 15 down to 10, and the floor lifts the small end to 12.
    font.setPixelSize(std::max(12, int(width / (18 + 8 * unit(state)))));
    painter.setFont(font);
    const int bar = int(height * (0.06 + 0.08 * unit(state)));
    painter.fillRect(QRect(0, 0, width, bar), colour(state));
    int y = bar + height / 40;
    // The last row may start just above this limit and run over the lower edge, as a list does on
    // a screen.
    while (y < height - height / 20) {
        const int row = int(height * (0.06 + 0.08 * unit(state)));
        // The box fills seven eighths of the row, so a strip of background parts it from the next
        // one.
        painter.fillRect(QRect(width / 20, y, width * 9 / 10, row - row / 8), Qt::white);
        int textLeft = width / 10;
        if (mix(state) % 2) {
            painter.fillRect(QRect(width / 14, y + row / 8, row * 5 / 8, row * 5 / 8), colour(state));
            // The square is five eighths of the row wide, so the text starts an eighth of a row to
            // its right.
            textLeft = width / 14 + row * 3 / 4;
        }
        painter.setPen(QColor(20, 20, 20));
        QString text;
        const int count = 1 + int(mix(state) % 4);
        for (int k = 0; k < count; ++k)
            text += QString::fromLatin1(words[mix(state) % std::size(words)]) + QLatin1Char(' ');
        text += QString::number(mix(state) % 1000);
        painter.drawText(
            QRect(textLeft, y, width * 9 / 10 - textLeft, row * 7 / 8), Qt::AlignLeft | Qt::AlignVCenter, text);
        y += row;
    }
    return image;
}

// Only Cropped draws on the seed; the other kinds give the same result for any seed. Only Resized
// changes the picture's size. Kinds that stand for no pixel change, such as Recompressed, come
// back as they went in, and the caller makes the difference when encoding.
QImage transformed(const QImage &image, DuplicateRollItem::Kind kind, quint32 seed)
{
    using Kind = DuplicateRollItem::Kind;
    quint64 state = seed * 977ull + 1;
    switch (kind) {
    case Kind::Resized:
        return image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case Kind::Cropped: {
        // With a share of 0.03 a 640 by 480 picture loses 19 columns and 14 rows on each side; the
        // remaining 602 by 452 are scaled back to full size.
        const double share = 0.02 + 0.03 * unit(state);
        const int dx = int(image.width() * share);
        const int dy = int(image.height() * share);
        return image.copy(dx, dy, image.width() - 2 * dx, image.height() - 2 * dy)
            .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    case Kind::Blurred:
        return image.scaled(image.width() / 3, image.height() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case Kind::Contrast: {
        // RGB32 guarantees one QRgb per pixel, which the row cast below relies on. Writing through
        // scanLine detaches the copy, so the caller's picture is not altered.
        QImage out = image.convertToFormat(QImage::Format_RGB32);
        // Grey 128 stays put: 178 becomes 188 and 28 becomes 8. Near the ends the clamp takes
        // over, as 10 would come out at -13.
        const auto spread = [](int v) { return std::clamp(128 + (v - 128) * 6 / 5, 0, 255); };
        for (int y = 0; y < out.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x)
                row[x] = qRgb(spread(qRed(row[x])), spread(qGreen(row[x])), spread(qBlue(row[x])));
        }
        return out;
    }
    case Kind::Brighter:
    case Kind::Darker:
    case Kind::Burst: {
        // Brighter, Darker and Burst share the scaling loop below; Burst is shifted first.
        const double factor = kind == Kind::Brighter ? 1.1 : kind == Kind::Darker ? 0.9 : 1.03;
        QImage out = image.convertToFormat(QImage::Format_RGB32);
        if (kind == Kind::Burst) {
            QImage shifted(out.size(), QImage::Format_RGB32);
            QPainter painter(&shifted);
            // Whole pixels: 640 by 480 moves by 6 and 4, and a side under 100 pixels does not move
            // at all.
            const int dx = out.width() / 100;
            const int dy = out.height() / 100;
            painter.drawImage(QPoint(dx, dy), out);
            // The strips the shift uncovered repeat the picture's edge: left
            // unpainted they held whatever the memory held, noise that read
            // as the sharpest picture of its group.
            painter.drawImage(QRect(0, dy, dx, out.height() - dy), out, QRect(0, 0, 1, out.height() - dy));
            // Copies row dy of the shifted picture, left strip included, so it has to come after
            // that strip: this also fills the top left corner.
            painter.drawImage(QRect(0, 0, out.width(), dy), shifted, QRect(0, dy, out.width(), 1));
            painter.end();
            out = shifted;
        }
        for (int y = 0; y < out.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const QRgb p = row[x];
                // Products are cut to whole numbers and capped: 130 at 1.03 becomes 133, and 250
                // at 1.1 would be 275 and becomes 255. The factors are positive, so no lower bound
                // is needed.
                row[x] = qRgb(std::min(255, int(qRed(p) * factor)), std::min(255, int(qGreen(p) * factor)),
                    std::min(255, int(qBlue(p) * factor)));
            }
        }
        return out;
    }
    default:
        return image;
    }
}

QByteArray jpegBytes(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// PNG loses nothing, so a screenshot keeps its exact pixels, unlike the JPEG items.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Adds whole groups until the count is reached. One random stream supplies the scene seeds, and
// one clock and one number run through all items.
QList<DuplicateRollItem> makeDuplicateRoll(const DuplicateRollOptions &options)
{
    using Kind = DuplicateRollItem::Kind;
    QList<DuplicateRollItem> items;
    quint64 state = options.seed;
    QDateTime when = options.start;
    int number = 1;
    int cluster = 0;
    const int w = options.width;
    const int h = options.height;
    // Stamps the item with the current time, then moves the clock, so afterSeconds is the gap to
    // the next item. The long gaps at the end of most groups set them apart in time.
    const auto add = [&](Kind kind, const QByteArray &bytes, int inCluster, const char *extension,
                         std::optional<double> duration = std::nullopt, qint64 afterSeconds = 40) {
        // Groups add their items without counting, so the last one may be cut short and its
        // cluster may hold a single item.
        if (items.size() >= options.count)
            return;
        DuplicateRollItem item;
        item.kind = kind;
        item.name = QStringLiteral("IMG_%1.%2").arg(number++, 4, 10, QLatin1Char('0')).arg(QLatin1String(extension));
        item.bytes = bytes;
        item.date = when;
        item.cluster = inCluster;
        item.duration = duration;
        items.append(item);
        when = when.addSecs(afterSeconds);
    };
    while (items.size() < options.count) {
        const quint32 scene = quint32(mix(state));
        // The group follows from how many items exist, not from how many groups. The first round
        // has four clusters (items 0 to 19), one burst (to 24), two text groups (to 32), three
        // video groups (to 41) and two unrelated groups (to 49); at 50 it starts over.
        switch (items.size() / 8 % 6) {
        case 0:
        case 1: { // a near-duplicate cluster: the original and its copies
            const QImage original = duplicateScene(scene, w, h);
            const int id = cluster++;
            add(Kind::Original, jpegBytes(original), id, "JPG");
            add(Kind::Resized, jpegBytes(transformed(original, Kind::Resized)), id, "JPG");
            add(Kind::Recompressed, jpegBytes(original, 55), id, "JPG");
            add(Kind::Cropped, jpegBytes(transformed(original, Kind::Cropped, scene)), id, "JPG");
            add(Kind::Brighter, jpegBytes(transformed(original, Kind::Brighter)), id, "JPG", std::nullopt, 1800);
            break;
        }
        case 2: { // a burst, then another shot of the same place
            const QImage original = duplicateScene(scene, w, h);
            const int id = cluster++;
            add(Kind::Original, jpegBytes(original), id, "JPG", std::nullopt, 1);
            add(Kind::Burst, jpegBytes(transformed(original, Kind::Burst)), id, "JPG", std::nullopt, 1);
            add(Kind::Darker, jpegBytes(transformed(original, Kind::Darker)), id, "JPG", std::nullopt, 120);
            // Same seed, so the same colours, but shapes in other places: these look related and
            // still carry -1, as a scan should not group them.
            add(Kind::Similar, jpegBytes(duplicateScene(scene, w, h, 1)), -1, "JPG", std::nullopt, 120);
            add(Kind::Similar, jpegBytes(duplicateScene(scene, w, h, 2)), -1, "JPG", std::nullopt, 1800);
            break;
        }
        case 3: { // text: pages and screenshots, each once more recompressed
            const QImage page = textPage(scene, w, h);
            const int id = cluster++;
            add(Kind::TextPage, jpegBytes(page), id, "JPG", std::nullopt, 60);
            add(Kind::TextPage, jpegBytes(page, 70), id, "JPG", std::nullopt, 60);
            // The next seed gives a page with other words and margins, so it belongs to no
            // cluster.
            add(Kind::TextPage, jpegBytes(textPage(scene + 1, w, h)), -1, "JPG", std::nullopt, 60);
            add(Kind::Screenshot, pngBytes(screenshotPicture(scene, h * 9 / 16, h)), -1, "PNG", std::nullopt, 1800);
            break;
        }
        case 4: { // videos: two takes of one scene of nearly one length, one longer
            const QImage frame = duplicateScene(scene, w, h);
            const int id = cluster++;
            add(Kind::Video, jpegBytes(frame), id, "MOV", 12.0, 30);
            add(Kind::Video, jpegBytes(frame, 70), id, "MOV", 12.3, 30);
            // Shows the same frame as the pair above but runs 40 seconds instead of about 12, so
            // only its length tells it apart.
            add(Kind::Video, jpegBytes(frame, 80), -1, "MOV", 40.0, 1800);
            break;
        }
        default: // unrelated photos
            for (int i = 0; i < 4; ++i)
                add(Kind::Unrelated, jpegBytes(duplicateScene(quint32(mix(state)), w, h)), -1, "JPG", std::nullopt,
                    1000);
            break;
        }
    }
    return items;
}

// Names are counted from firstNumber and item.name is not used, so the two agree only when
// numbering starts at 1 and the list is passed whole and in order.
void addDuplicateRoll(CameraRoll &roll, const QList<DuplicateRollItem> &items, int firstNumber)
{
    int number = firstNumber;
    for (const DuplicateRollItem &item : items) {
        const QString stem = QStringLiteral("IMG_%1").arg(number++, 4, 10, QLatin1Char('0'));
        const bool video = item.kind == DuplicateRollItem::Kind::Video;
        const bool png = item.kind == DuplicateRollItem::Kind::Screenshot;
        CameraRollFile file;
        file.kind = video ? CameraRollFile::Kind::Video
            : png         ? CameraRollFile::Kind::Screenshot
                          : CameraRollFile::Kind::Photo;
        file.path = QStringLiteral("DCIM/100APPLE/") + stem
            + (video      ? QStringLiteral(".MOV")
                    : png ? QStringLiteral(".PNG")
                          : QStringLiteral(".JPG"));
        // A video's JPEG frame does not go into the file. The number has already moved on here:
        // the item named IMG_0001 passes 2.
        file.bytes = video ? quickTimeMovie(item.date, 4096, quint32(number)) : item.bytes;
        file.captureDate = item.date;
        file.modified = item.date;
        file.born = item.date;
        roll.files.append(file);
    }
}

QString duplicateRollPath(const DuplicateRollItem &item)
{
    return QStringLiteral("DCIM/100APPLE/") + item.name;
}

void stallDuplicateThumbnails(Phone &phone, const QStringList &paths)
{
    for (const QString &path : paths)
        phone.failReadAfter(path, 0, true);
}

// Filters the recorded AFC requests. A file opened twice is listed twice, so repeated reads show
// up in the count.
QStringList duplicateRollReads(const Phone &phone)
{
    QStringList opened;
    for (const Received &request : phone.received(QLatin1String(Services::afc))) {
        if (request.command != QLatin1String("FileOpen"))
            continue;
        const QVariantMap message = request.message.toMap();
        const QString path = message.value(QStringLiteral("path")).toString();
        // Mode 1 is reading; the camera layer opens the file once per thumbnail.
        if (message.value(QStringLiteral("mode")).toULongLong() == 1 && path.startsWith(QLatin1String("/DCIM/")))
            opened.append(path.mid(1));
    }
    return opened;
}

} // namespace VirtualPhone
