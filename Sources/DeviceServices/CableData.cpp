// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/CableData.h"

#include "DeviceServices/DecimalText.h"

#include <QFile>
#include <QRegularExpression>

namespace Qivo::CableData {
namespace {

// Neither file is more than a few kilobytes; a larger one is not ours.
constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

} // namespace

QString vendorsFile()
{
    return QStringLiteral(":/qivo/data/usb-vendors.tsv");
}

QString knownCablesFile()
{
    return QStringLiteral(":/qivo/data/known-cables.tsv");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The size is tested before reading, so an oversized file is never loaded; it gives the same
    // empty table as a missing one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
        return QByteArray();
    return file.readAll();
}

QList<QStringList> records(const QByteArray &utf8)
{
    QList<QStringList> result;
    const QString text = QString::fromUtf8(utf8);
    // Only the line feed ends a record; a carriage return stays in the text.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // A line of nothing but tabs yields a record without fields, so callers have to check the
        // field count before they index.
        result.append(line.split(QLatin1Char('\t'), Qt::SkipEmptyParts));
    }
    return result;
}

// The table is split anew on each call, so a caller with many ids to look up pays for a full parse
// each time.
std::optional<QString> usbVendorName(const QByteArray &table, qint64 vendorId)
{
    for (const QStringList &fields : records(table)) {
        if (fields.size() < 2)
            continue;
        if (Qivo::DecimalText::parseInteger(fields.at(0)) == vendorId)
            return cleanVendorName(fields.at(1));
    }
    return std::nullopt;
}

std::optional<QString> knownCableName(const QByteArray &table, qint64 vendorId, qint64 productId, quint32 cableVdo)
{
    for (const QStringList &fields : records(table)) {
        // Dropped empty fields shift the later ones to the left. A record with three numbers and
        // an empty name therefore has three fields and is skipped here.
        if (fields.size() < 4)
            continue;
        if (Qivo::DecimalText::parseInteger(fields.at(0)) == vendorId
            && Qivo::DecimalText::parseInteger(fields.at(1)) == productId
            && Qivo::DecimalText::parseUnsigned32(fields.at(2)) == cableVdo)
            return fields.at(3);
    }
    return std::nullopt;
}

// Strips from the end in two passes, and the order matters: both patterns match at the end of the
// text only, so a trade word is not reachable until the company form behind it is gone. "Foo
// Industrial Group Co., Ltd." becomes "Foo Industrial Group", then "Foo Industrial", then "Foo".
QString cleanVendorName(const QString &name)
{
    // Per thread: cable reads run on workers.
    thread_local const QRegularExpression companyForm(
        QStringLiteral("[,.]?\\s+(Co\\.?,?\\s*Ltd\\.?|Co\\.?|Ltd\\.?|Limited|Inc\\.?|Incorporated|Corporation"
                       "|Corp\\.?|LLC|GmbH|AG|S\\.?A\\.?|B\\.?V\\.?|Pte\\.?)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    thread_local const QRegularExpression tradeWord(
        QStringLiteral("\\s+(Communications?|Technology|Technologies|Electronics?|Industrial|Industries"
                       "|International|Group|Holdings|Trading)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);

    QString text = name.trimmed();
    // Repeats because forms can be stacked, as in "Foo Inc. Ltd". The pattern needs white space
    // before the form, so a name that is just "Limited" is kept.
    for (QRegularExpressionMatch match = companyForm.match(text); match.hasMatch(); match = companyForm.match(text))
        text.remove(match.capturedStart(), match.capturedLength());
    for (QRegularExpressionMatch match = tradeWord.match(text); match.hasMatch(); match = tradeWord.match(text)) {
        if (match.capturedStart() == 0)
            break;
        text.remove(match.capturedStart(), match.capturedLength());
    }
    // A name such as ", Ltd." is stripped to nothing; the untrimmed original is returned then.
    return text.isEmpty() ? name : text;
}

} // namespace Qivo::CableData
