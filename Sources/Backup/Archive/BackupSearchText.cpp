// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupSearchText.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <algorithm>
#include <memory>

namespace Qivo::BackupContents {

namespace {

// Only these six characters may stand between digits; anything else makes normalizeSearchQuery
// keep the query as text.
bool isPhoneSeparator(char32_t c)
{
    return c == U' ' || c == U'+' || c == U'-' || c == U'(' || c == U')' || c == U'.';
}

// Takes a whole code point, not a UTF-16 unit, so marks stored as surrogate pairs are recognised
// too.
bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

// "+49 (30) 12-34" becomes "49301234", while "12x" comes back whole at the "x", its digits so far
// discarded.
QString normalizeSearchQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    QString digits;
    for (const char32_t c : QStringView(trimmed).toUcs4()) {
        if (QChar::isDigit(c))
            digits.append(QString::fromUcs4(&c, 1));
        else if (!isPhoneSeparator(c))
            return trimmed;
    }
    return digits.isEmpty() ? trimmed : digits;
}

QString searchFolded(const QString &text)
{
    // Most search texts are plain ASCII, which has no marks to drop.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toCaseFolded();
    // Decomposing splits "é" into "e" and a separate accent; left composed, it would count as a
    // letter and keep its accent.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed[i];
        // The extra step of `i` consumes both halves of a pair. A lone surrogate goes to the
        // branch below and is kept.
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate()) {
            const QChar low = decomposed[++i];
            if (!isMark(QChar::surrogateToUcs4(c, low))) {
                kept.append(c);
                kept.append(low);
            }
        } else if (!isMark(c.unicode())) {
            kept.append(c);
        }
    }
    return kept.toCaseFolded();
}

bool searchContains(const QString &text, const QString &query)
{
    return searchContainsFolded(text, searchFolded(query));
}

bool searchContainsFolded(const QString &text, const QString &foldedQuery)
{
    // The emptiness test is needed because QString::contains finds an empty string everywhere.
    // Only `text` is folded here: an unfolded "É" as query could never match.
    return !foldedQuery.isEmpty() && searchFolded(text).contains(foldedQuery);
}

int standardCompare(const QString &a, const QString &b)
{
    // A collator per thread: readers sort on worker threads, and the user's
    // locale may change between calls.
    thread_local std::unique_ptr<QCollator> collator;
    const QLocale locale;
    // Rebuilt only when the default locale differs from the collator's, so a sort doesn't set one
    // up for each comparison.
    if (!collator || collator->locale() != locale) {
        collator = std::make_unique<QCollator>(locale);
        collator->setNumericMode(true);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return collator->compare(a, b);
}

} // namespace Qivo::BackupContents
