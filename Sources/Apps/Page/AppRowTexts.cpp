// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/AppRowTexts.h"

#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/Tile.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/LocaleNames.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/RelativeDateText.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

namespace Qivo::AppRowTexts {

// Turns app data into the strings of a list row, its details grid and the size labels. metaParts()
// alone decides which facts appear and in what order; the plain and the styled rendering both walk
// its list, so they carry the same pieces. detailRows() works in the same way, collecting title
// and value pairs first and cutting them into rows at the end. The functions keep no state, so a
// caller has to build the texts again when the app, the moment or the language changes.
QString sizeText(std::optional<qint64> bytes)
{
    if (!bytes)
        return QStringLiteral("--");
    return DesignSystem::sizeText(*bytes);
}

QString uninstallSizeText(qint64 bytes)
{
    return DesignSystem::sizeText(bytes);
}

QString reasonText(const UninstallReason &reason, const QLocale &locale)
{
    // There is no default label, so a compiler can warn when a new kind has no text here.
    switch (reason.kind) {
    case UninstallReason::Kind::LowRating:
        return localized(u"apps.reason.lowRating", locale.toString(reason.rating, 'f', 1));
    case UninstallReason::Kind::Gone:
        return localized(u"apps.meta.gone");
    case UninstallReason::Kind::Unopened:
        return localized(u"apps.reason.unopened");
    case UninstallReason::Kind::OneOff:
        return localized(u"apps.reason.oneOff");
    case UninstallReason::Kind::Stale:
        return localized(u"apps.meta.stale");
    }
    return {};
}

QString relativeDateText(const QDateTime &date, const QDateTime &now)
{
    // The Qivo:: prefix is needed: the bare name would find this very function and recurse without
    // end.
    return Qivo::relativeDateText(std::min(date, now), now);
}

namespace {

bool holds(const QList<UninstallReason> &reasons, UninstallReason::Kind kind)
{
    return std::any_of(reasons.cbegin(), reasons.cend(), [kind](const UninstallReason &r) { return r.kind == kind; });
}

QString colored(const QString &text, const QColor &color)
{
    // HexArgb keeps the colour's alpha, which the plain hex form would drop. Escaping makes a text
    // such as "1<2" show literally instead of being read as markup.
    return QStringLiteral("<font color=\"%1\">%2</font>").arg(color.name(QColor::HexArgb), text.toHtmlEscaped());
}

} // namespace

QList<MetaPart> metaParts(const InstalledApp &app, const QList<UninstallReason> &reasons, bool isGone,
    const QDateTime &now, const QLocale &locale)
{
    using Tone = MetaPart::Tone;
    QList<MetaPart> parts;
    for (const UninstallReason &reason : reasons)
        parts.append({ reasonText(reason, locale), Tone::Secondary });
    if (app.version && !app.version->isEmpty())
        parts.append({ *app.version, Tone::Secondary });
    // Both an unknown size and a known size of 0 leave this piece out.
    if (app.dataBytes && *app.dataBytes >= 1)
        parts.append({ localized(u"apps.meta.data", sizeText(app.dataBytes)), Tone::Tertiary });
    if (app.updatedAt && !holds(reasons, UninstallReason::Kind::Stale))
        parts.append({ localized(u"apps.meta.updated", relativeDateText(*app.updatedAt, now)), Tone::Tertiary });
    if (!app.isFromAppStore)
        parts.append({ localized(u"apps.meta.notFromStore"), Tone::Tertiary });
    // The Gone reason uses the same localized text, so without this check the line would say it
    // twice.
    if (isGone && !holds(reasons, UninstallReason::Kind::Gone))
        parts.append({ localized(u"apps.meta.gone"), Tone::Tertiary });
    return parts;
}

QString metaSeparator()
{
    return localized(u"apps.meta.separator");
}

QString metaPlainText(const QList<MetaPart> &parts)
{
    QStringList texts;
    for (const MetaPart &part : parts)
        texts.append(part.text);
    return texts.join(metaSeparator());
}

QString metaStyledText(const QList<MetaPart> &parts)
{
    using DesignSystem::DesignTokens;
    QString styled;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The separator goes before every piece but the first, so three pieces get two separators
        // and an empty list gives an empty string.
        if (i > 0)
            styled += colored(metaSeparator(), DesignTokens::textFaint());
        const MetaPart &part = parts.at(i);
        styled += colored(part.text,
            part.tone == MetaPart::Tone::Secondary ? DesignTokens::textSecondary() : DesignTokens::textTertiary());
    }
    return styled;
}

QList<QList<DetailPair>> detailRows(
    const InstalledApp &app, const std::optional<QString> &categoryName, const QLocale &locale)
{
    QList<DetailPair> pairs;
    // Pairs without a value are skipped, so later ones move up and the grid has no holes in the
    // middle.
    const auto add = [&pairs](const QString &title, const std::optional<QString> &value) {
        if (value)
            pairs.append({ title, *value });
    };
    add(localized(u"apps.detail.developer"), app.developer);
    // The caller's category name wins; the one recorded with the app is the fallback.
    add(localized(u"apps.detail.category"), categoryName ? categoryName : app.category);
    if (app.minimumOS)
        add(localized(u"apps.detail.minimumOS"), QStringLiteral("iOS ") + *app.minimumOS);
    // The check is needed because sizeText() answers "--" for an unknown size, which `add` would
    // take for a real value.
    if (app.appBytes)
        add(localized(u"apps.detail.appSize"), sizeText(app.appBytes));
    if (app.dataBytes)
        add(localized(u"apps.detail.dataSize"), sizeText(app.dataBytes));
    if (app.version && !app.version->isEmpty()) {
        // A build that equals the version is dropped: "5.2" with build "5210" reads "5.2 (5210)",
        // while "5.2" with build "5.2" reads "5.2". Passing both to one arg() call keeps a percent
        // sequence inside the version from being filled with the build.
        const bool withBuild = app.build && *app.build != *app.version;
        add(localized(u"apps.detail.version"),
            withBuild ? QStringLiteral("%1 (%2)").arg(*app.version, *app.build) : *app.version);
    }
    // Converted to local time before the date is taken: 23:30 UTC on 1 March is already 2 March
    // for a user at UTC+1.
    if (app.firstDownloadedAt)
        add(localized(u"apps.detail.firstDownloaded"),
            abbreviatedDate(app.firstDownloadedAt->toLocalTime().date(), locale));
    if (app.updatedAt)
        add(localized(u"apps.detail.updated"), abbreviatedDate(app.updatedAt->toLocalTime().date(), locale));
    add(localized(u"apps.detail.account"), app.account);
    if (app.storefront)
        add(localized(u"apps.detail.storefront"), storefrontName(*app.storefront));
    add(localized(u"apps.detail.bundleID"), app.id);

    QList<QList<DetailPair>> rows;
    // mid() stops at the end of the list, so 7 pairs become rows of 3, 3 and 1.
    for (qsizetype i = 0; i < pairs.size(); i += 3)
        rows.append(pairs.mid(i, 3));
    return rows;
}

QString abbreviatedDate(const QDate &date, const QLocale &locale)
{
    return locale.toString(date, mediumDateFormat(locale));
}

QString changeDateText(const QDateTime &date, const QLocale &locale)
{
    // The C locale's dates are no one's; an interface language's are.
    return mediumDateTimeText(date, locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
}

QString monthDayText(const QDate &date, const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_SUCCESS(status) && generator) {
        // "MMMd" names the wanted fields, not their order; the generator returns the locale's own
        // arrangement of them.
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
        // ICU calls do nothing once `status` holds a failure, so the single check below also
        // covers a failed pattern lookup. Any failure ends in the fixed month-then-day format at
        // the bottom.
        icu::SimpleDateFormat format(pattern, icuLocale, status);
        if (U_SUCCESS(status)) {
            // The day as a calendar date: formatted at noon in UTC, so no zone
            // moves it to a neighbouring day.
            format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
            const QDateTime noon(date, QTime(12, 0), Qt::UTC);
            icu::UnicodeString text;
            format.format(UDate(noon.toMSecsSinceEpoch()), text);
            // Both string types hold UTF-16. The length is passed because the ICU buffer need not
            // be null-terminated, and the characters are copied before `text` goes away.
            return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
        }
    }
    return locale.toString(date, QStringLiteral("MMM d"));
}

QString storefrontName(const QString &code)
{
    // Upper-casing serves the lookup only; an unknown code comes back as it was passed in.
    return territoryName(code.toUpper(), StringCatalog::shared().interfaceLanguage()).value_or(code);
}

QString iconLetter(const QString &name)
{
    // at(0) below needs a non-empty string. AppIcon takes the empty result as no letter to draw.
    if (name.isEmpty())
        return {};
    // A letter outside the basic plane is two code units; keep both.
    const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

} // namespace Qivo::AppRowTexts
