// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/SafeFileName.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <limits>

namespace Qivo::FileNames {

namespace {

// Makes names and texts from outside fit for disk, lists and log lines. Limits are counted in
// UTF-8 bytes while string positions are UTF-16 units, so the cuts go through leadingCharacters,
// which measures whole grapheme clusters and falls back to code points for an oversized first one.
// safeLeafName cleans a name before cutting it; shortForm and shownName leave a text that fits
// unchanged.
qsizetype utf8Bytes(QStringView text)
{
    return text.toUtf8().size();
}

// The leading code points of `text` that fit in `maxBytes` of UTF-8.
QString codePointsWithin(const QString &text, qsizetype maxBytes)
{
    QString out;
    qsizetype bytes = 0;
    for (const char32_t c : QStringView(text).toUcs4()) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        out += QChar::fromUcs4(c);
    }
    return out;
}

QString trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u'.' || text[begin].isSpace()))
        ++begin;
    while (end > begin && (text[end - 1] == u'.' || text[end - 1].isSpace()))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString leadingCharacters(const QString &text, int count, qsizetype maxBytes)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    qsizetype bytes = 0;
    for (int i = 0; i < count && position < text.size(); ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        const qsizetype size = utf8Bytes(QStringView(text).mid(position, next - position));
        // Stops at the last whole cluster that fits. At position 0 nothing fitted yet, so the
        // first cluster is split between code points rather than lost.
        if (bytes + size > maxBytes)
            return position == 0 ? codePointsWithin(text, maxBytes) : text.left(position);
        bytes += size;
        position = next;
    }
    return text.left(position);
}

QString withoutFormatCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Format && c != 0x200C && c != 0x200D)
            continue;
        // Line breaks are dropped, not replaced: "a\nb" becomes "ab". The tab survives for
        // safeLeafName to turn into a space.
        if (category == QChar::Other_Control && c != u'\t')
            continue;
        out += QChar::fromUcs4(c);
    }
    return out;
}

QString safeLeafName(const QString &name, const QString &fallback, qsizetype maxBytes)
{
    // Invisible characters go before trimming, or one at the end would shield a dot or space from
    // it.
    QString clean = withoutFormatCharacters(name);
    clean.replace(u'/', u'-');
    clean.replace(u'\t', u' ');
    clean = trimmed(clean);
    if (clean.isEmpty())
        return fallback;
    const qsizetype dot = clean.lastIndexOf(u'.');
    // Only the last dot counts: "a.tar.gz" splits into "a.tar" and "gz". A longer tail than 16
    // units stays in the stem and may be cut with it.
    QString extension = dot > 0 && clean.size() - dot - 1 <= 16 ? clean.mid(dot + 1) : QString();
    QString stem = extension.isEmpty() ? clean : clean.left(dot);
    const qsizetype extensionBytes = extension.isEmpty() ? 0 : utf8Bytes(extension) + 1;
    // For "photo.jpg" and the default limit the stem gets 255 - 8 - 4 = 243 bytes. When no room is
    // left the cut returns an empty stem and the fallback takes its place.
    const qsizetype room = maxBytes - counterBytes - extensionBytes;
    stem = leadingCharacters(stem, std::numeric_limits<int>::max(), room);
    if (stem.isEmpty())
        stem = fallback;
    return extension.isEmpty() ? stem : stem + u'.' + extension;
}

QString shortForm(const QString &text, qsizetype maxBytes)
{
    // Each UTF-16 unit takes at least one byte: a start of maxBytes units
    // (and a few more, so the last character is whole) holds all that can
    // be kept, and the boundaries of a text of megabytes are never walked.
    if (text.size() <= maxBytes / 3 || utf8Bytes(text) <= maxBytes)
        return text;
    const qsizetype bytes = utf8Bytes(text);
    const QString start = leadingCharacters(text.left(maxBytes + 16), std::numeric_limits<int>::max(), maxBytes);
    // `maxBytes` bounds only the kept start; the ellipsis and the size come on top of it.
    return start + QStringLiteral("\u2026 (%1 bytes)").arg(bytes);
}

QString cutName(const QString &start)
{
    // The ellipsis is added even to a short text, so call this only for a name known to be too
    // long.
    return leadingCharacters(start.left(shortFormBytes + 16), std::numeric_limits<int>::max(), shortFormBytes)
        + QStringLiteral("\u2026");
}

ShownName shownName(const QString &name)
{
    // As in shortForm: a name of few units fits without its bytes counted.
    if (name.size() <= maxListedNameBytes / 3)
        return { name, 0 };
    // Up to 340 units returned above, since a UTF-16 unit takes at most three bytes and 340 * 3 =
    // 1020.
    const qsizetype bytes = utf8Bytes(name);
    if (bytes <= maxListedNameBytes)
        return { name, 0 };
    return { cutName(name), bytes };
}

} // namespace Qivo::FileNames
