// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryMatcher.h"

#include <gtest/gtest.h>

using namespace Qivo;
using PhotoLibraryMatcher::File;
using PhotoLibraryMatcher::matchLibraryFiles;

namespace {

// Checks how PhotoLibraryMatcher pairs files with library assets by name, size and date. The
// helpers build files and assets whose dates are offsets from one fixed base time, and
// matchLibraryFiles() turns a list of each into a hash from file id to asset id. A table of small
// scenarios covers the matching as a whole, while the date distance and the name stem it can draw
// on are also tested alone.
const QDateTime base(QDate(2026, 6, 21), QTime(9, 0), Qt::UTC);

// The offset may be negative or fractional and is kept to the millisecond, which is fine enough
// for residuals such as 0.5 s and 0.7 s.
QDateTime at(double seconds)
{
    return base.addMSecs(qint64(seconds * 1000));
}

// An empty size or date stands for a fact the library does not have. The remaining fields keep
// their defaults.
LibraryAsset asset(qint64 id, const QString &name, std::optional<qint64> size, std::optional<QDateTime> date)
{
    LibraryAsset a;
    a.id = id;
    a.originalFileName = name;
    a.size = size;
    a.date = date;
    return a;
}

// Unlike an asset, a file has a known size in every case; only its date may be missing. The values
// are given by position, so they must follow the order of File's members.
File file(const char *id, const QString &name, qint64 size, std::optional<QDateTime> date)
{
    return { QLatin1String(id), name, size, date };
}

using Matches = QHash<QString, qint64>;

} // namespace

TEST(PhotoLibraryMatcher, MatchesByTheStrongestEvidenceLeft)
{
    const QString jpg = QStringLiteral("IMG_0001.JPG");
    struct Case
    {
        const char *name;
        // The order is part of the input: of two identical files, the earlier one takes the asset.
        QList<File> files;
        QList<LibraryAsset> assets;
        // A file that finds no asset is absent from the hash. Two files may share an asset, as an
        // edited copy and its original do.
        Matches expected;
    };
    // Several cases add a second asset of the same size so that size alone cannot decide. At
    // fourteen hours and a second, "b.jpg" is 1 s off a whole hour and wins over "c.jpg", 40 s
    // off. At fifteen hours neither date agrees, and the file stays unmatched. Where both
    // candidates agree, the gap decides: 0.5 s against 0.7 s is too close, while 0.1 s against 0.5
    // s is enough.
    const Case cases[] = {
        { "same name and size, three hours and a second apart: a time-zone shift", { file("f", jpg, 10, at(0)) },
            { asset(1, jpg, 10, at(3 * 3600 + 1)) }, { { QStringLiteral("f"), 1 } } },
        { "half an hour apart: no date agreement, but the only candidate by name and size",
            { file("f", jpg, 10, at(0)) }, { asset(1, jpg, 10, at(1800)) }, { { QStringLiteral("f"), 1 } } },
        { "fourteen hours and a second agrees", { file("f", QStringLiteral("a.jpg"), 10, at(0)) },
            { asset(1, QStringLiteral("b.jpg"), 10, at(14 * 3600 + 1)), asset(2, QStringLiteral("c.jpg"), 10, at(40)) },
            { { QStringLiteral("f"), 1 } } },
        { "fifteen hours is no shift: two sizes alike stay ambiguous",
            { file("f", QStringLiteral("a.jpg"), 10, at(0)) },
            { asset(1, QStringLiteral("b.jpg"), 10, at(15 * 3600)), asset(2, QStringLiteral("c.jpg"), 10, at(40)) },
            {} },
        { "a negative shift measures like a positive one", { file("f", QStringLiteral("a.jpg"), 10, at(0)) },
            { asset(1, QStringLiteral("b.jpg"), 10, at(-5 * 3600 - 0.5)),
                asset(2, QStringLiteral("c.jpg"), 10, at(40)) },
            { { QStringLiteral("f"), 1 } } },
        { "residuals 0.5 s and 0.7 s are too close to tell", { file("f", jpg, 10, at(0)) },
            { asset(1, jpg, 10, at(0.5)), asset(2, jpg, 10, at(-0.7)) }, {} },
        { "residuals 0.1 s and 0.5 s: the nearer one wins", { file("f", jpg, 10, at(0)) },
            { asset(1, jpg, 10, at(0.5)), asset(2, jpg, 10, at(3600.1)) }, { { QStringLiteral("f"), 2 } } },
        { "names compare without case", { file("f", QStringLiteral("img_0001.jpg"), 10, std::nullopt) },
            { asset(1, jpg, 10, std::nullopt), asset(2, QStringLiteral("IMG_0002.JPG"), 10, std::nullopt) },
            { { QStringLiteral("f"), 1 } } },
        { "the earlier of two identical files takes the asset; the later finds another by size",
            { file("first", jpg, 10, at(0)), file("second", jpg, 10, at(0)) },
            { asset(1, jpg, 10, at(0)), asset(2, QStringLiteral("other.jpg"), 10, at(7200)) },
            { { QStringLiteral("first"), 1 }, { QStringLiteral("second"), 2 } } },
        { "the later identical file stays unmatched without another candidate",
            { file("first", jpg, 10, at(0)), file("second", jpg, 10, at(0)) }, { asset(1, jpg, 10, at(0)) },
            { { QStringLiteral("first"), 1 } } },
        { "no date: only the passes without dates can match",
            { file("f", QStringLiteral("renamed.jpg"), 10, std::nullopt) }, { asset(1, jpg, 10, at(0)) },
            { { QStringLiteral("f"), 1 } } },
        { "a unique size under another name matches when the dates agree",
            { file("f", QStringLiteral("renamed.jpg"), 10, at(0)) },
            { asset(1, jpg, 10, at(0)), asset(2, QStringLiteral("x.jpg"), 10, at(500)) },
            { { QStringLiteral("f"), 1 } } },
        { "an asset of unknown size is reached only as an edited copy's original", { file("f", jpg, 10, at(0)) },
            { asset(1, jpg, std::nullopt, at(0)) }, {} },
        { "an edited copy and its original share the asset",
            { file("orig", QStringLiteral("IMG_0042.HEIC"), 10, at(0)),
                file("edit", QStringLiteral("IMG_E0042.HEIC"), 12, at(0)) },
            { asset(7, QStringLiteral("IMG_0042.HEIC"), 10, at(0)) },
            { { QStringLiteral("orig"), 7 }, { QStringLiteral("edit"), 7 } } },
        { "an edited copy alone finds its original's asset by stem",
            { file("edit", QStringLiteral("IMG_E0042.JPG"), 12, at(0)) },
            { asset(7, QStringLiteral("IMG_0042.HEIC"), std::nullopt, at(0)) }, { { QStringLiteral("edit"), 7 } } },
        { "an edited copy without a date is not matched",
            { file("edit", QStringLiteral("IMG_E0042.HEIC"), 12, std::nullopt) },
            { asset(7, QStringLiteral("IMG_0042.HEIC"), std::nullopt, at(0)) }, {} },
        { "no files", {}, { asset(1, jpg, 10, at(0)) }, {} },
        { "no assets", { file("f", jpg, 10, at(0)) }, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole hashes also catches a match that should not be there, not only a missing
        // or wrong one.
        EXPECT_EQ(matchLibraryFiles(c.files, c.assets), c.expected);
    }
}

TEST(PhotoLibraryMatcher, ResidualIsTheDistanceFromWholeHours)
{
    struct Case
    {
        double difference;
        std::optional<double> residual;
    };
    // The distance is taken to the nearest whole hour and has no sign. 3601.5 s is 1.5 s past one
    // hour; 5400 s lies midway between one and two hours and gives 1800, the largest distance
    // possible. The shift may reach fourteen hours and 2 s: 50402 still has a residual, 50402.5
    // has none.
    for (const Case c : { Case { 0, 0.0 }, Case { 3601.5, 1.5 }, Case { -3601.5, 1.5 }, Case { -1799, 1799.0 },
             Case { -5400, 1800.0 }, Case { 50402, 2.0 }, Case { -50402, 2.0 }, Case { 50402.5, std::nullopt } }) {
        SCOPED_TRACE(c.difference);
        const std::optional<double> residual = PhotoLibraryMatcher::dateResidual(at(0), at(c.difference));
        // Must stop here on a mismatch, because the comparison below dereferences both optionals.
        ASSERT_EQ(residual.has_value(), c.residual.has_value());
        if (residual) {
            EXPECT_NEAR(*residual, *c.residual, 1e-6);
        }
    }
    // Without a date on one side there is nothing to measure, so the answer is none and not zero.
    EXPECT_FALSE(PhotoLibraryMatcher::dateResidual(std::nullopt, at(0)));
}

TEST(PhotoLibraryMatcher, NameStems)
{
    // Stems drop the extension and the case, which is how an edited "IMG_E0042.JPG" can reach an
    // original named "IMG_0042.HEIC".
    EXPECT_EQ(PhotoLibraryMatcher::nameStem(QStringLiteral("IMG_0042.HEIC")), QStringLiteral("img_0042"));
    // Only the part after the last dot goes. A name without a dot stays whole, and one whose only
    // dot comes first leaves an empty stem.
    EXPECT_EQ(PhotoLibraryMatcher::nameStem(QStringLiteral("archive.tar.GZ")), QStringLiteral("archive.tar"));
    EXPECT_EQ(PhotoLibraryMatcher::nameStem(QStringLiteral("README")), QStringLiteral("readme"));
    EXPECT_EQ(PhotoLibraryMatcher::nameStem(QStringLiteral(".hidden")), QString());
}
