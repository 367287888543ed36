// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/CatalogCodec.h"
#include "Apps/Model/CatalogDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace Qivo {

namespace {

// Turns catalogue JSON into lookup tables, decodes the manifest that names the full file and its
// deltas, and applies a packed delta to an existing document. The helpers at the top test the
// shape of JSON values before they are converted. A document of the wrong shape gives no value at
// all, while a single folder, category or app row that cannot be used is left out. A patched
// document comes back as JSON bytes, not as contents, so it has to go through the catalogue parser
// to be checked and read.
std::optional<QJsonObject> jsonObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An empty array passes, so callers that need elements must test the size themselves.
bool isStringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
}

// An object whose every member is an array of strings.
bool isTableOfStringArrays(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    return std::all_of(object.begin(), object.end(), [](const QJsonValue &v) { return isStringArray(v); });
}

// Does no checking: a value that is no array gives an empty list, and an element that is no string
// becomes empty text. Callers test with isStringArray or isTableOfStringArrays first.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &v : value.toArray())
        list.append(v.toString());
    return list;
}

// Tolerates the -1 that indexOf gives for an absent column, as well as rows shorter than the
// column list; both read as empty text.
QString textAt(const QJsonArray &row, qsizetype position)
{
    if (position < 0 || position >= row.size() || !row.at(position).isString())
        return {};
    return row.at(position).toString();
}

// Same bounds as textAt, but an absent number stays distinguishable from 0.
std::optional<double> numberAt(const QJsonArray &row, qsizetype position)
{
    if (position < 0 || position >= row.size() || !row.at(position).isDouble())
        return std::nullopt;
    const double value = row.at(position).toDouble();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QString> stringMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

// Builds the result in dependency order: folders, then categories, which name a folder, then app
// rows, which name a category. Each step drops what refers to something the step before did not
// keep, so every category in the result has its folder and every entry has its category.
std::optional<CatalogDocument::Contents> CatalogDocument::parseCatalog(const QByteArray &document)
{
    const std::optional<QJsonObject> root = jsonObject(document);
    if (!root)
        return std::nullopt;
    const std::optional<QString> published = stringMember(*root, "published");
    const QJsonValue columns = root->value(QLatin1String("columns"));
    const QJsonValue taxonomy = root->value(QLatin1String("taxonomy"));
    const QJsonValue apps = root->value(QLatin1String("apps"));
    if (!published || !isStringArray(columns) || !taxonomy.isObject() || !apps.isObject())
        return std::nullopt;
    // Columns are found by name, so their order in the document is free. Only "cat" is required;
    // the others may be missing.
    const QStringList columnNames = strings(columns);
    if (!columnNames.contains(QLatin1String("cat")))
        return std::nullopt;
    const QJsonValue categories = taxonomy.toObject().value(QLatin1String("categories"));
    const QJsonValue folders = taxonomy.toObject().value(QLatin1String("folders"));
    if (!isTableOfStringArrays(categories) || !isTableOfStringArrays(folders))
        return std::nullopt;
    const QJsonObject rows = apps.toObject();
    // One row that is no array rejects the whole document, unlike a row with an unknown category,
    // which is merely skipped further down.
    if (!std::all_of(rows.begin(), rows.end(), [](const QJsonValue &v) { return v.isArray(); }))
        return std::nullopt;

    Contents contents;
    contents.version = *published;
    const QJsonObject folderTable = folders.toObject();
    for (auto it = folderTable.begin(); it != folderTable.end(); ++it) {
        // Exactly two names are needed. A folder with any other number is left out, and the
        // categories pointing to it go with it.
        const QStringList names = strings(it.value());
        if (names.size() == 2)
            contents.names.insert(it.key(), FolderName { names.at(0), names.at(1) });
    }
    const QJsonObject categoryTable = categories.toObject();
    for (auto it = categoryTable.begin(); it != categoryTable.end(); ++it) {
        const QStringList names = strings(it.value());
        // The last element is the folder key. The empty test has to come first, since last() must
        // not be called on an empty list.
        if (names.isEmpty() || !contents.names.contains(names.last()))
            continue;
        // With three or more elements the second is the English name; otherwise the category's own
        // key serves. Under the key "chess", ["A", "B", "games"] gives the names A and B in folder
        // games, while ["A", "games"] gives A and chess.
        const QString english = names.size() >= 3 ? names.at(1) : it.key();
        contents.categories.insert(it.key(), Category { FolderName { names.first(), english }, names.last() });
    }
    // Cannot be -1, because the column was required above; the positions that follow can be, and
    // textAt and numberAt handle that.
    const qsizetype cat = columnNames.indexOf(QLatin1String("cat"));
    const qsizetype nameZh = columnNames.indexOf(QLatin1String("nameZh"));
    const qsizetype nameEn = columnNames.indexOf(QLatin1String("nameEn"));
    const qsizetype flags = columnNames.indexOf(QLatin1String("flags"));
    const qsizetype rating = columnNames.indexOf(QLatin1String("rating"));
    const qsizetype ratings = columnNames.indexOf(QLatin1String("ratings"));
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const QJsonArray row = it.value().toArray();
        // The size test guards short rows. A row whose category was dropped above is skipped here.
        if (cat >= row.size() || !row.at(cat).isString() || !contents.categories.contains(row.at(cat).toString()))
            continue;
        Entry entry;
        entry.category = row.at(cat).toString();
        entry.nameZh = textAt(row, nameZh);
        entry.nameEn = textAt(row, nameEn);
        entry.flags = textAt(row, flags);
        entry.rating = numberAt(row, rating);
        // A count is whole and within range; anything else is no count.
        if (const std::optional<double> count = numberAt(row, ratings); count && *count >= 0 && *count < 0x1p62)
            entry.ratings = qint64(std::trunc(*count));
        contents.entries.insert(it.key(), entry);
    }
    return contents;
}

// Accepts a single plain file name: "full-2.xz" passes, "a/b.xz" fails on the slash, and "a..b"
// matches the pattern but is refused by the second test. Empty text fails as well.
bool CatalogDocument::isSafePath(const QString &path)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return allowed.match(path).hasMatch() && !path.contains(QLatin1String(".."));
}

// Carries the digests as plain text; neither their form nor any file is checked against them here.
std::optional<CatalogDocument::Manifest> CatalogDocument::decodeManifest(const QByteArray &json)
{
    const std::optional<QJsonObject> root = jsonObject(json);
    if (!root)
        return std::nullopt;
    const QJsonValue schema = root->value(QLatin1String("schema"));
    const std::optional<QString> version = stringMember(*root, "version");
    const QJsonValue full = root->value(QLatin1String("full"));
    const QJsonValue deltas = root->value(QLatin1String("deltas"));
    // JSON numbers arrive as doubles. A schema of 2.0 passes, but 2.5 is refused here, since toInt
    // would otherwise turn it into 0.
    if (!schema.isDouble() || schema.toDouble() != std::trunc(schema.toDouble()) || !version || !full.isObject()
        || !deltas.isArray())
        return std::nullopt;
    Manifest manifest;
    manifest.schema = schema.toInt();
    manifest.version = *version;
    const std::optional<QString> fullPath = stringMember(full.toObject(), "path");
    const std::optional<QString> fullDigest = stringMember(full.toObject(), "sha256");
    // Without a usable full file there is nothing to fall back on, so a refused path here rejects
    // the whole manifest.
    if (!fullPath || !fullDigest || !isSafePath(*fullPath))
        return std::nullopt;
    manifest.full = Manifest::File { *fullPath, *fullDigest };
    for (const QJsonValue &value : deltas.toArray()) {
        // A malformed delta entry rejects the manifest, whereas a well-formed one with a refused
        // path is only left out.
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject delta = value.toObject();
        const std::optional<QString> from = stringMember(delta, "from");
        const std::optional<QString> path = stringMember(delta, "path");
        const std::optional<QString> digest = stringMember(delta, "sha256");
        if (!from || !path || !digest)
            return std::nullopt;
        // A delta the catalogue folder cannot hold is never fetched; the
        // full file still can be.
        if (isSafePath(*path))
            manifest.deltas.append(Manifest::Delta { *from, *path, *digest });
    }
    return manifest;
}

// Expects the delta as xz data but the base as plain JSON. The steps run in a fixed order: set
// rows, remove rows, copy the meta members, then store the rows. An identifier in both "set" and
// "remove" therefore ends up removed.
std::optional<QByteArray> CatalogDocument::applyDelta(const QByteArray &deltaBytes, const QByteArray &base)
{
    const std::optional<QByteArray> unpacked = decompressLZMA(deltaBytes);
    if (!unpacked)
        return std::nullopt;
    const std::optional<QJsonObject> delta = jsonObject(*unpacked);
    if (!delta)
        return std::nullopt;
    std::optional<QJsonObject> document = jsonObject(base);
    if (!document || !document->value(QLatin1String("apps")).isObject())
        return std::nullopt;
    QJsonObject rows = document->value(QLatin1String("apps")).toObject();

    // A missing "set" reads as an empty object and changes nothing. Rows are replaced whole, not
    // merged cell by cell.
    const QJsonObject set = delta->value(QLatin1String("set")).toObject();
    for (auto it = set.begin(); it != set.end(); ++it)
        rows.insert(it.key(), it.value());
    // One element that is no string makes the whole list count as absent, and then no row is
    // removed.
    const QJsonValue remove = delta->value(QLatin1String("remove"));
    if (isStringArray(remove)) {
        for (const QString &id : strings(remove))
            rows.remove(id);
    }
    const QJsonObject meta = delta->value(QLatin1String("meta")).toObject();
    for (auto it = meta.begin(); it != meta.end(); ++it)
        document->insert(it.key(), it.value());
    // `rows` is a separate copy, so the edits take effect only here. Storing it after the meta
    // members also means that an "apps" member in "meta" cannot replace the patched rows.
    document->insert(QLatin1String("apps"), rows);
    // Written without whitespace and with sorted keys, so the bytes can differ from the base's
    // even when the delta changes nothing.
    return QJsonDocument(*document).toJson(QJsonDocument::Compact);
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Several numbers share a folder key, and some in the range have none: a lookup of 6006 finds
// nothing. The keys are not checked against the folders of a parsed catalogue, so a caller must
// allow for one that is absent there.
const QHash<qint64, QString> &CatalogDocument::genreFolderTable()
{
    static const QHash<qint64, QString> table {
        { 6000, QStringLiteral("work") },
        { 6001, QStringLiteral("tools") },
        { 6002, QStringLiteral("tools") },
        { 6003, QStringLiteral("travel") },
        { 6004, QStringLiteral("health") },
        { 6005, QStringLiteral("social") },
        { 6007, QStringLiteral("work") },
        { 6008, QStringLiteral("photo") },
        { 6009, QStringLiteral("reading") },
        { 6010, QStringLiteral("travel") },
        { 6011, QStringLiteral("media") },
        { 6012, QStringLiteral("life") },
        { 6013, QStringLiteral("health") },
        { 6014, QStringLiteral("games") },
        { 6015, QStringLiteral("money") },
        { 6016, QStringLiteral("media") },
        { 6017, QStringLiteral("learn") },
        { 6018, QStringLiteral("reading") },
        { 6020, QStringLiteral("health") },
        { 6021, QStringLiteral("reading") },
        { 6023, QStringLiteral("life") },
        { 6024, QStringLiteral("shopping") },
        { 6026, QStringLiteral("tools") },
        { 6027, QStringLiteral("photo") },
    };
    return table;
}

} // namespace Qivo
