// SPDX-License-Identifier: GPL-3.0-or-later
// A camera file keeps what it is given, in the packed form a catalogue
// holds: every field round trips over generated
// values, absent, empty, unicode and odd ones among them, set in any order
// and over earlier values.
#include "Media/Camera/CameraItem.h"
#include "Media/Camera/CameraNames.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

using namespace Qivo::Camera;

namespace {

struct Fields
{
    std::optional<QString> name;
    CameraItemPtr parentFolder;
    qint64 fileSize = 0;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> modificationDate;
    std::optional<QString> uti;
    std::optional<QString> originatingAssetID;
    std::optional<QString> groupUUID;
    QList<CameraItemPtr> sidecarFiles;
    int width = 0;
    int height = 0;
    QString devicePath;
};

class Generator
{
public:
    explicit Generator(unsigned seed)
        : m_random(seed)
    {
    }

    int below(int bound) { return int(m_random() % unsigned(bound)); }

    qint64 anyInteger()
    {
        constexpr qint64 edges[] = { 0, 1, -1, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
            std::numeric_limits<qint64>::max() - 1, std::numeric_limits<qint64>::min() + 1, qint64(1) << 32,
            (qint64(1) << 53) + 1 };
        if (below(3) == 0)
            return edges[below(int(std::size(edges)))];
        return qint64(quint64(m_random()) << 32 | quint64(m_random()));
    }

    QString text()
    {
        switch (below(6)) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("");
        case 2:
            return QStringLiteral("IMG_%1.HEIC").arg(below(10000), 4, 10, QLatin1Char('0'));
        case 3:
            return QStringLiteral("Fête d’été 🎉 夏の写真 ") + QString::number(below(100));
        case 4: {
            // Any code units, lone surrogates and NULs included.
            QString units;
            for (int i = below(40); i > 0; --i)
                units.append(QChar(char16_t(m_random())));
            return units;
        }
        default:
            return QStringLiteral("100APPLE/%1").arg(below(10000), 4, 10, QLatin1Char('0'));
        }
    }

    std::optional<QString> optionalText() { return below(4) == 0 ? std::nullopt : std::optional(text()); }

    std::optional<QString> uti()
    {
        if (below(2) == 0)
            return Names::utiTable().at(below(int(Names::utiTable().size())));
        if (below(2) == 0)
            return QStringLiteral("org.example.") + text(); // one the table does not know
        return optionalText();
    }

    // Any date a QDateTime holds, in any time spec, and none, and an invalid one.
    std::optional<QDateTime> date()
    {
        switch (below(8)) {
        case 0:
            return std::nullopt;
        case 1:
            return QDateTime();
        case 2:
            return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        case 3:
            // Before 1970: the QuickTime epoch, 1904.
            return QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()).addMSecs(below(1 << 30));
        case 4:
            return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
        case 5: {
            const QDateTime date = QDateTime::fromMSecsSinceEpoch(anyInteger(), Qt::UTC);
            return date.isValid() ? date : QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC);
        }
        case 6:
            return QDateTime(QDate(2026, 1 + below(12), 1 + below(28)), QTime(below(24), below(60), below(60)),
                QTimeZone(60 * (below(28 * 60 + 1) - 14 * 60)));
        default:
            return QDateTime(QDate(2000 + below(40), 3, 27 + below(3)), QTime(below(24), 30, 0, below(1000)),
                QTimeZone::systemTimeZone());
        }
    }

    int side()
    {
        constexpr int edges[]
            = { 0, 1, 65535, 65536, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() };
        if (below(3) == 0)
            return edges[below(int(std::size(edges)))];
        return below(2) == 0 ? below(8000) : int(m_random());
    }

    Fields fields()
    {
        static const auto folder = [] {
            auto item = std::make_shared<CameraFolder>();
            item->setName(QStringLiteral("100APPLE"));
            return CameraItemPtr(item);
        }();
        Fields fields;
        fields.name = optionalText();
        fields.parentFolder = below(2) == 0 ? folder : nullptr;
        fields.fileSize = anyInteger();
        fields.creationDate = date();
        fields.modificationDate = date();
        fields.uti = uti();
        fields.originatingAssetID = optionalText();
        // Often the camera's own for the name in the folder, "<folder>/<number>",
        // which the file holds as no text of its own.
        if (const auto number
            = fields.name && fields.parentFolder && below(2) == 0 ? Names::numberOf(*fields.name) : std::nullopt)
            fields.originatingAssetID = QStringLiteral("100APPLE/") + *number;
        // Mostly the same identifier, as the camera gives both.
        fields.groupUUID = below(2) == 0 ? fields.originatingAssetID : optionalText();
        for (int i = below(2) == 0 ? 0 : below(4); i > 0; --i)
            fields.sidecarFiles.append(std::make_shared<CameraFile>());
        fields.width = side();
        fields.height = side();
        fields.devicePath = text();
        return fields;
    }

    // The fields' setters, in an order of the generator's.
    void apply(const Fields &fields, CameraFile &file)
    {
        std::vector<std::function<void()>> setters {
            [&] { file.setName(fields.name); },
            [&] { file.setParentFolder(fields.parentFolder); },
            [&] { file.setFileSize(fields.fileSize); },
            [&] { file.setCreationDate(fields.creationDate); },
            [&] { file.setModificationDate(fields.modificationDate); },
            [&] { file.setUti(fields.uti); },
            [&] { file.setOriginatingAssetID(fields.originatingAssetID); },
            [&] { file.setGroupUUID(fields.groupUUID); },
            [&] { file.setSidecarFiles(fields.sidecarFiles); },
            [&] { file.setPixelSize(fields.width, fields.height); },
            [&] { file.setDevicePath(fields.devicePath); },
        };
        std::shuffle(setters.begin(), setters.end(), m_random);
        for (const auto &set : setters)
            set();
    }

private:
    std::mt19937 m_random;
};

// The same instant, given back as UTC; an invalid date stays one.
void expectSameDate(const std::optional<QDateTime> &kept, const std::optional<QDateTime> &given)
{
    ASSERT_EQ(kept.has_value(), given.has_value());
    if (!given)
        return;
    ASSERT_EQ(kept->isValid(), given->isValid());
    if (!given->isValid())
        return;
    EXPECT_EQ(kept->toMSecsSinceEpoch(), given->toMSecsSinceEpoch())
        << given->toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(kept->timeSpec(), Qt::UTC);
}

// Texts compared unit by unit: a null and an empty text are both "there".
void expectSameText(const std::optional<QString> &kept, const std::optional<QString> &given)
{
    ASSERT_EQ(kept.has_value(), given.has_value());
    if (given) {
        EXPECT_EQ(*kept, *given);
    }
}

void expectFields(const CameraFile &file, const Fields &fields)
{
    expectSameText(file.name(), fields.name);
    EXPECT_EQ(file.nameText(), fields.name.value_or(QString()));
    EXPECT_EQ(file.parentFolder(), fields.parentFolder);
    EXPECT_EQ(file.fileSize(), fields.fileSize);
    expectSameDate(file.creationDate(), fields.creationDate);
    expectSameDate(file.modificationDate(), fields.modificationDate);
    expectSameText(file.uti(), fields.uti);
    expectSameText(file.originatingAssetID(), fields.originatingAssetID);
    expectSameText(file.groupUUID(), fields.groupUUID);
    EXPECT_EQ(file.sidecarFiles(), fields.sidecarFiles);
    EXPECT_EQ(file.width(), fields.width);
    EXPECT_EQ(file.height(), fields.height);
    EXPECT_EQ(file.devicePath(), fields.devicePath);
    EXPECT_EQ(file.asFile(), &file);
}

} // namespace

TEST(CameraFile, EveryFieldRoundTripsInAnyOrderOverEarlierValues)
{
    Generator generate(63);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const Fields earlier = generate.fields();
        const Fields fields = generate.fields();
        CameraFile file;
        if (round % 2)
            generate.apply(earlier, file);
        generate.apply(fields, file);
        expectFields(file, fields);
        if (::testing::Test::HasFailure())
            return;

        // Copies keep it all, also over a file that held something else.
        const CameraFile copy(file);
        expectFields(copy, fields);
        CameraFile assigned;
        generate.apply(earlier, assigned);
        assigned = file;
        expectFields(assigned, fields);
        // And the copy is its own: changing the original leaves it as it was.
        generate.apply(earlier, file);
        expectFields(copy, fields);
        expectFields(assigned, fields);
    }
}

// A catalogue holds a name and a path for every file: where the path ends
// in the name, the name is kept as the path's end, one block for the two.
// Whatever the texts, the name reads back as given, copies and the file
// stay their own, and a name that outlives its path still works as a text.
TEST(CameraFile, ANameAtItsPathsEndSharesItsTextAndStaysItsOwn)
{
    Generator generate(91);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        const QString name = generate.text();
        const QString folder = generate.text();
        QString path;
        switch (generate.below(5)) {
        case 0:
            path = QString(name.constData(), name.size()); // a text of its own
            break;
        case 1:
            path = folder + name; // ends in the name, but not as a part of its own
            break;
        case 2:
            path = QStringLiteral("/DCIM/") + folder + u'/' + name + QStringLiteral(".x");
            break;
        default:
            path = QStringLiteral("/DCIM/") + folder + u'/' + name;
            break;
        }
        const bool shares = !name.isEmpty() && path.endsWith(u'/' + name);
        // (An empty folder's text joined to the name is the name's own.)
        const bool sharedAlready = path.constData() + (path.size() - name.size()) == name.constData();
        CameraFile file;
        file.setName(name);
        file.setDevicePath(path);
        EXPECT_EQ(file.nameText(), name);
        EXPECT_EQ(file.devicePath(), path);
        ASSERT_TRUE(file.name());
        EXPECT_EQ(file.nameText().isNull(), name.isNull());
        if (!name.isEmpty()) {
            EXPECT_EQ(file.nameText().constData() == file.devicePath().constData() + (path.size() - name.size()),
                shares || sharedAlready);
        }

        // A copy reads the same; changing the copy's name leaves the file's.
        CameraFile copy(file);
        EXPECT_EQ(copy.nameText(), name);
        QString written = copy.nameText();
        written.append(u'!');
        written.prepend(u'<');
        EXPECT_EQ(written, u'<' + name + u'!');
        EXPECT_EQ(file.nameText(), name);
        EXPECT_EQ(file.devicePath(), path);

        // The name outlives the path it was read from and every copy.
        QString kept = file.nameText();
        file.setDevicePath(QString());
        file = CameraFile();
        copy = CameraFile();
        EXPECT_EQ(kept, name);
        EXPECT_EQ(kept.size(), name.size());
        if (!kept.isNull()) {
            EXPECT_EQ(kept.constData()[kept.size()], QChar(u'\0')); // terminated
        }
        kept.prepend(QStringLiteral("front "));
        kept.append(QStringLiteral(" back"));
        kept.squeeze();
        EXPECT_EQ(kept, QStringLiteral("front ") + name + QStringLiteral(" back"));
        if (::testing::Test::HasFailure())
            return;
    }
}

// An asset identifier that the folder and the name say is held as no text:
// it stays what it was given when the name, the path or the folder change
// after it, and one they do not say is kept as given.
TEST(CameraFile, AnAssetIdentifierTheFolderAndNameSayStaysAsGivenOverTheirChanges)
{
    const auto folderNamed = [](const QString &name) {
        auto folder = std::make_shared<CameraFolder>();
        folder->setName(name);
        return CameraItemPtr(folder);
    };
    const std::function<void(CameraFile &)> changes[] = {
        [](CameraFile &file) { file.setName(QStringLiteral("IMG_E0008.JPG")); },
        [](CameraFile &file) { file.setName(std::nullopt); },
        [](CameraFile &file) { file.setDevicePath(QStringLiteral("/DCIM/101APPLE/IMG_0007.JPG")); },
        [&](CameraFile &file) { file.setParentFolder(folderNamed(QStringLiteral("101APPLE"))); },
        [](CameraFile &file) { file.setParentFolder(nullptr); },
    };
    for (const bool derived : { true, false }) {
        for (const auto &change : changes) {
            CameraFile file;
            file.setDevicePath(QStringLiteral("/DCIM/100APPLE/IMG_O0007.JPG"));
            file.setName(QStringLiteral("IMG_O0007.JPG"));
            file.setParentFolder(folderNamed(QStringLiteral("100APPLE")));
            const QString asset = derived ? QStringLiteral("100APPLE/0007") : QStringLiteral("100APPLE/7");
            file.setOriginatingAssetID(asset);
            file.setGroupUUID(asset);
            EXPECT_EQ(file.originatingAssetID(), asset);
            change(file);
            EXPECT_EQ(file.originatingAssetID(), asset);
            EXPECT_EQ(file.groupUUID(), asset);
            const CameraFile copy(file);
            EXPECT_EQ(copy.originatingAssetID(), asset);
        }
    }
}

TEST(CameraFile, AFreshFileHoldsNothing)
{
    const CameraFile file;
    expectFields(file, Fields {});
    const CameraFolder folder;
    EXPECT_FALSE(folder.name());
    EXPECT_EQ(folder.asFile(), nullptr);
}

TEST(CameraFile, FolderNamesRoundTrip)
{
    Generator generate(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::optional<QString> name = generate.optionalText();
        CameraFolder folder;
        folder.setName(generate.optionalText());
        folder.setName(name);
        expectSameText(folder.name(), name);
    }
}
