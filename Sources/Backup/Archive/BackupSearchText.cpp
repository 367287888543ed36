#include "Backup/Archive/BackupSearchText.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <memory>

namespace Qivo::BackupContents {

namespace {

bool isPhoneSeparator(char32_t c)
{
    return c == U' ' || c == U'+' || c == U'-' || c == U'(' || c == U')' || c == U'.';
}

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
    const QList<uint> scalars = text.normalized(QString::NormalizationForm_D).toUcs4();
    QString kept;
    kept.reserve(scalars.size());
    for (const char32_t c : scalars) {
        if (!isMark(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept.toCaseFolded();
}

bool searchContains(const QString &text, const QString &query)
{
    return searchContainsFolded(text, searchFolded(query));
}

bool searchContainsFolded(const QString &text, const QString &foldedQuery)
{
    return !foldedQuery.isEmpty() && searchFolded(text).contains(foldedQuery);
}

int standardCompare(const QString &a, const QString &b)
{
    // A collator per thread: readers sort on worker threads, and the user's
    // locale may change between calls.
    thread_local std::unique_ptr<QCollator> collator;
    const QLocale locale;
    if (!collator || collator->locale() != locale) {
        collator = std::make_unique<QCollator>(locale);
        collator->setNumericMode(true);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return collator->compare(a, b);
}

} // namespace Qivo::BackupContents
