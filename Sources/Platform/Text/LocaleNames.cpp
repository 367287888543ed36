// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/LocaleNames.h"

#include <QByteArray>
#include <QRegularExpression>

#include <unicode/uldnames.h>
#include <unicode/uloc.h>

#include <memory>

namespace Qivo {

namespace {

constexpr int32_t nameCapacity = 128;

// A language tag as ICU spells locale ids ("zh-Hans" -> "zh_Hans"); empty for
// anything that is not a plain tag.
QByteArray icuLocaleId(const QString &language)
{
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})*$"));
    if (!tag.match(language).hasMatch())
        return {};
    return language.toLatin1().replace('-', '_');
}

bool isTerritoryCode(const QString &code)
{
    static const QRegularExpression territory(QStringLiteral("^([A-Z]{2}|[0-9]{3})$"));
    return territory.match(code).hasMatch();
}

// The special administrative regions' standard names carry their status;
// people (and the phone's own settings) use the short form.
bool namedShort(const QByteArray &territory)
{
    return territory == "HK" || territory == "MO";
}

std::optional<QString> icuName(const QByteArray &territory, const QByteArray &display)
{
    UChar buffer[nameCapacity];
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = QByteArrayLiteral("und_") + territory;
    const int32_t length
        = uloc_getDisplayCountry(locale.constData(), display.constData(), buffer, nameCapacity, &status);
    // ICU answers an unknown display language from the process's default
    // locale and an unknown territory with its code; both report that they
    // used the default.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > nameCapacity)
        return std::nullopt;
    QString name = QString::fromUtf16(buffer, length);
    if (name == QLatin1String(territory))
        return std::nullopt;
    if (!namedShort(territory))
        return name;

    UDisplayContext context[] = { UDISPCTX_LENGTH_SHORT };
    status = U_ZERO_ERROR;
    const std::unique_ptr<ULocaleDisplayNames, decltype(&uldn_close)> names(
        uldn_openForContext(display.constData(), context, 1, &status), &uldn_close);
    if (U_FAILURE(status) || !names)
        return name;
    status = U_ZERO_ERROR;
    const int32_t shortLength
        = uldn_regionDisplayName(names.get(), territory.constData(), buffer, nameCapacity, &status);
    if (U_FAILURE(status) || shortLength <= 0 || shortLength > nameCapacity)
        return name;
    return QString::fromUtf16(buffer, shortLength);
}

// ICU's locale identifier for a BCP 47 tag ("zh-Hans" becomes "zh_Hans");
// empty when the tag is not well formed.
QByteArray icuLocaleForTag(const QString &tag)
{
    char id[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_forLanguageTag(tag.toUtf8().constData(), id, sizeof id, nullptr, &status);
    if (U_FAILURE(status) || length <= 0 || length >= int32_t(sizeof id))
        return {};
    return QByteArray(id, length);
}

} // namespace

QString languageName(const QString &identifier, const QString &displayLanguage)
{
    const QByteArray language = icuLocaleForTag(identifier);
    const QByteArray display = icuLocaleForTag(displayLanguage);
    if (language.isEmpty() || display.isEmpty())
        return identifier;
    UChar name[nameCapacity] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayName(language.constData(), display.constData(), name, nameCapacity, &status);
    // ICU answers with the code itself, and a warning, when it has no name.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > nameCapacity)
        return identifier;
    return QString::fromUtf16(name, length);
}

std::optional<QString> territoryName(const QString &territoryCode, const QString &languageCode)
{
    if (!isTerritoryCode(territoryCode))
        return std::nullopt;
    const QByteArray territory = territoryCode.toLatin1();
    const QByteArray display = icuLocaleId(languageCode);
    if (!display.isEmpty() && display != "en") {
        if (auto name = icuName(territory, display))
            return name;
    }
    return icuName(territory, QByteArrayLiteral("en"));
}

} // namespace Qivo
