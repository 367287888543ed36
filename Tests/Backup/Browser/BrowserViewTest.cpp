// SPDX-License-Identifier: GPL-3.0-or-later
// The sheet drawn offscreen in every phase and for every record body; the
// pictures land in QIVO_SHOTS (when set) for a person to look at.
#include "BrowserFakes.h"

#include "Backup/Browser/AvatarPicture.h"
#include "Backup/Browser/BrowserRules.h"
#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qivo;
using namespace QivoTest;
using Kind = BackupContentKind;

namespace {

// Only the title goes into the search text, so the detail is shown but is not part of it.
BackupContents::Item row(qint64 id, const QString &title, const QString &detail, std::optional<QDateTime> date = {})
{
    BackupContents::Item item;
    item.id = id;
    item.title = title;
    item.detail = detail;
    item.date = date;
    item.searchText = title;
    return item;
}

// Each test sets the answers of the fakes, drives the model and then inspects the sheet bound to
// it. An answer that is an empty optional keeps the request open until the test resolves it, which
// is how the states in between can be drawn. Members are destroyed in reverse order, so the
// harness goes before the model, and the model before the fakes and the clock it was given.
class BrowserView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = std::make_unique<BackupBrowserModel>(
            BackupBrowserModel::Environment { .services = fakes.services(), .clock = &clock });
        // Every kind except contacts gets the same three conversation rows, with ids 10, 20 and
        // 30. Their dates lie ten minutes, two days and thirty days back, on different sides of
        // the limits that the RowDateText table checks, and row 20 has no title.
        fakes.itemsAnswer = [this](Kind kind) {
            const QDateTime now = clock.now();
            QList<BackupContents::Item> rows;
            if (kind == Kind::Contacts) {
                rows = { row(1, QStringLiteral("Ada Lovelace"), QStringLiteral("+44 20 7946 0958")),
                    row(2, QStringLiteral("  bob"), QStringLiteral("bob@example.com")),
                    row(3, QStringLiteral("42 Club"), QString()) };
            } else {
                rows = { row(10, QStringLiteral("Harbour crew"), QStringLiteral("See you at the ferry"),
                             now.addSecs(-600)),
                    row(20, QString(), QStringLiteral("Photo"), now.addDays(-2)),
                    row(30, QStringLiteral("Mum"), QStringLiteral("Call me"), now.addDays(-30)) };
            }
            return BrowserFakes::Result<QList<BackupContents::Item>>(rows);
        };
        // Adding the kind's own number gives each kind a different count, so a swapped count shows
        // in the pictures. Bookmarks stay at 0 for the look of an empty kind.
        fakes.countAnswer = [](Kind kind) {
            return BrowserFakes::Result<qint64>(qint64(kind == Kind::Bookmarks ? 0 : 1200 + int(kind)));
        };
    }

    // This runs while the model and the fakes still exist, so a close started by a test can end
    // before they are destroyed.
    void TearDown() override { EXPECT_TRUE(settleClosing(fakes, *model)) << "a close the case started never ended"; }

    // The sheet is created on first use and kept, so a test may open the model before anything is
    // drawn. It stays null when creation fails, which is why tests assert it before calling find()
    // or shoot(), both of which dereference it.
    QQuickItem *sheet()
    {
        if (!item) {
            item = qobject_cast<QQuickItem *>(
                harness.create(QStringLiteral("Qivo.Backup.Browser"), QStringLiteral("BackupBrowserOverlay"),
                    { { QStringLiteral("model"), QVariant::fromValue(model.get()) } }));
            if (item) {
                item->setWidth(560);
                // Colours settle at once, so a picture shows the state as it ends up.
                QQmlExpression(qmlContext(item), item, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
            }
        }
        return item;
    }

    // Draws the sheet and keeps the picture; the rendered height follows it.
    QImage shoot(const char *name)
    {
        // Settling comes first so that the implicit height read next belongs to the current state
        // and not to the one before. The width stays at 560 and the height is at least 200.
        ViewHarness::settle();
        const int height = std::max(200, int(std::ceil(sheet()->implicitHeight())));
        const QImage image = harness.render(sheet(), QSize(560, height));
        // The sheet is rendered whether or not a folder is set, so drawing problems come up in
        // ordinary runs too.
        if (const QByteArray folder = qgetenv("QIVO_SHOTS"); !folder.isEmpty())
            image.save(QString::fromLocal8Bit(folder) + u'/' + QLatin1String(name) + QStringLiteral(".png"));
        return image;
    }

    // The lookup goes by object name through the QObject tree and gives null for an unknown name.
    // Delegates of a list are not in that tree; findShownItem() reaches those.
    QObject *find(const char *name) { return sheet()->findChild<QObject *>(QLatin1String(name)); }
    QString text(const char *name)
    {
        // A missing item yields a marker text, so the comparison fails with a readable message
        // instead of a crash.
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    }

    // A fixed time keeps the relative dates the same on every run, and delayed work such as a
    // search starts only when a test advances it.
    ManualClock clock { QDateTime(QDate(2026, 12, 17), QTime(15, 0), Qt::UTC) };
    BrowserFakes fakes;
    std::unique_ptr<BackupBrowserModel> model;
    ViewHarness harness;
    QQuickItem *item = nullptr;
};

} // namespace

TEST_F(BrowserView, EveryPhaseDrawsItsContentUnderTheHeader)
{
    // The empty optional leaves the open request unanswered, so the unlocking phase lasts until
    // the test resolves it below.
    fakes.openAnswer
        = [](const BackupRecord &, const std::optional<QString> &) { return std::optional<BackupArchive::Opened>(); };
    model->open(encryptedRecord(), QStringLiteral("Ada's iPhone"));
    ASSERT_NE(sheet(), nullptr) << harness.warnings().join(u'\n').toStdString();
    EXPECT_FALSE(shoot("browser-locked").isNull());
    EXPECT_EQ(text("modalTitle"), QStringLiteral("Backup Contents"));
    EXPECT_EQ(text("unlockMessage"), localized(u"backupBrowse.locked"));
    // No password has been typed yet, so there is nothing to unlock with.
    EXPECT_FALSE(find("unlockButton")->property("enabled").toBool());

    // The model is called directly here; the path through the password field has its own test.
    model->unlock(QStringLiteral("wrong"));
    EXPECT_NE(shoot("browser-unlocking").isNull(), true);
    EXPECT_NE(find("unlockingSpinner"), nullptr);
    // Resolving only supplies the answer. The model takes it in during drain(), so the two belong
    // together before any check.
    fakes.opens.resolve(BackupArchive::Opened(BackupArchive::OpenError::WrongPassword));
    drain();
    shoot("browser-wrong-password");
    EXPECT_EQ(text("unlockMessage"), localized(u"restore.wrongPassword"));

    // The same sheet is used for the next backup, so this also covers going from a refused
    // password to a fresh open.
    model->close();
    fakes.openAnswer = [](const BackupRecord &, const std::optional<QString> &) {
        return std::optional(BackupArchive::Opened(BackupArchive::OpenError::Unreadable));
    };
    model->open(plainRecord(), QStringLiteral("Ada's iPhone"));
    drain();
    shoot("browser-unreadable");
    EXPECT_EQ(text("unreadableText"), QStringLiteral("This backup cannot be read."));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST_F(BrowserView, TheOverviewListsEveryKindWithItsCountAndAction)
{
    // The count of the notes is held back while the others answer at once, so one picture shows a
    // row still counting beside finished ones.
    fakes.countAnswer = [](Kind kind) {
        if (kind == Kind::Notes)
            return std::optional<BrowserFakes::Result<qint64>>();
        return std::optional(BrowserFakes::Result<qint64>(qint64(kind == Kind::Bookmarks ? 0 : 1200 + int(kind))));
    };
    model->open(plainRecord(), QStringLiteral("Ada's iPhone"));
    drain();
    ASSERT_NE(sheet(), nullptr);
    shoot("browser-overview-counting");
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("Ada's iPhone \u00B7 ") + mediumDateTimeText(plainRecord().date));
    // This answers the one count still open, that of the notes, with 3.
    fakes.counts.resolve(BrowserFakes::Result<qint64>(qint64(3)));
    drain();
    model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
    // Index 0 is the callback of the first export started. Four failures are reported, one more
    // than the line names, so that its "and 1 more" ending is reached.
    for (const char *name : { "IMG_0004.HEIC", "IMG_0005.HEIC", "IMG_0006.MOV", "IMG_0007.HEIC" })
        fakes.exportFailures[0](QLatin1String(name), QStringLiteral("Media/DCIM/100APPLE/") + QLatin1String(name));
    // These numbers return in the failure text as "3 of 1,200".
    fakes.exportProgress[0](3, 1200);
    drain();
    shoot("browser-overview-exporting");
    // The result brings no text of its own, so the expected line is made up of the kind, the
    // progress and the failed names reported above.
    fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
    drain();
    shoot("browser-overview-export-failed");

    // The folder panel shows while an export waits for its folder.
    model->exports()->chooseFolderForKind(4);
    shoot("browser-choosing-folder");
    EXPECT_TRUE(model->exports()->choosingFolder());
    model->exports()->folderChoiceCancelled();
    ViewHarness::settle();
    // Still one export, the one for the photos: a cancelled folder choice starts none. The failure
    // line also has to survive the panel, as it is read after it has closed.
    EXPECT_EQ(fakes.exportFolders.size(), 1);
    // Three files were written before it failed, and they stay; the first
    // files that were not are named, the line wrapped whole under the kinds.
    EXPECT_EQ(text("overviewExportFailed"),
        QStringLiteral("Photos: 3 of 1,200 were exported. Not read from the backup: IMG_0004.HEIC, IMG_0005.HEIC, "
                       "IMG_0006.MOV and 1 more."));
    const QQuickItem *failedLine = findShownItem(sheet(), QStringLiteral("overviewExportFailed"));
    ASSERT_NE(failedLine, nullptr);
    // Three checks together prove the line is readable in full: it is not cut off, it takes more
    // than one line, and it does not run past the right edge of its parent.
    EXPECT_FALSE(failedLine->property("truncated").toBool());
    EXPECT_GT(failedLine->property("lineCount").toInt(), 1);
    EXPECT_LE(failedLine->x() + failedLine->width(), failedLine->parentItem()->width());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST_F(BrowserView, ListsAndRecordPagesDrawTheirRowsAndBodies)
{
    model->open(plainRecord(), QStringLiteral("Ada's iPhone"));
    drain();
    ASSERT_NE(sheet(), nullptr);
    model->list()->browse(Kind::Contacts);
    shoot("browser-list-loading");
    drain();
    shoot("browser-list-contacts");
    EXPECT_EQ(text("modalTitle"), QStringLiteral("Contacts"));
    EXPECT_FALSE(find("listStatus")->property("visible").toBool());
    EXPECT_TRUE(model->list()->canExport());
    EXPECT_TRUE(find("exportAllButton")->property("enabled").toBool());
    EXPECT_TRUE(find("itemRows")->property("visible").toBool());

    BackupContents::Record contact;
    contact.title = QStringLiteral("Ada Lovelace");
    contact.body
        = QList<BackupContents::Record::Field> { { QStringLiteral("mobile"), QStringLiteral("+44 20 7946 0958") },
              { QStringLiteral("email"), QStringLiteral("ada@example.com") },
              { QStringLiteral("note"),
                  QStringLiteral("Met at the analytical engine demonstration; likes long walks by the harbour.") } };
    // The answer captures the record by reference, so the record must live as long as the fake may
    // be asked. All the records here last until the end of the test.
    fakes.recordAnswer = [&](Kind, qint64) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(contact));
    };
    model->list()->openItem(1);
    drain();
    shoot("browser-record-contact");
    EXPECT_EQ(text("modalTitle"), QStringLiteral("Ada Lovelace"));
    // The label follows the kind of content: a contact exports as a vCard, while the conversation
    // further down exports as text.
    EXPECT_EQ(text("recordExportButton"), QStringLiteral("Export vCard"));
    EXPECT_FALSE(find("recordStatus")->property("visible").toBool());
    EXPECT_TRUE(find("contactCard")->property("visible").toBool());

    // The record and the list are left before another kind is browsed, as a user would go back to
    // the overview.
    model->list()->end();
    model->list()->browse(Kind::Messages);
    drain();
    model->list()->setQuery(QStringLiteral("zzz"));
    // The search waits on the manual clock, so without this step it would not start.
    clock.advance(250);
    EXPECT_TRUE(settleUntil([&] { return !model->list()->isSearching(); }));
    shoot("browser-list-no-matches");
    EXPECT_EQ(model->list()->statusText(), QStringLiteral("No matches"));
    // Clearing the query brings the rows back at once: the clock is not advanced and no search is
    // awaited before the checks below.
    model->list()->setQuery(QString());
    shoot("browser-list-messages");
    EXPECT_EQ(model->list()->items().size(), 3);
    EXPECT_EQ(model->list()->itemsModel()->rowCount(), 3);
    EXPECT_EQ(model->list()->body(), BrowserItemList::Body::Rows);
    // What the list shows follows, not only the model.
    EXPECT_TRUE(find("itemRows")->property("visible").toBool());
    EXPECT_FALSE(find("listStatus")->property("visible").toBool());

    BackupContents::Record chat;
    chat.title = QStringLiteral("Harbour crew");
    // The messages fall at 23:50, 23:52, 00:05 and 01:13, so the picture holds a short gap, a
    // change of day and a gap of 4100 s, which is over the hour. Two senders besides the owner
    // turn the sender labels on. Local time is used because the change of day is judged by the
    // local date.
    const QDateTime start(QDate(2026, 12, 16), QTime(23, 50), Qt::LocalTime);
    chat.body = QList<BackupContents::Message> {
        { start, QStringLiteral("Nia"), QStringLiteral("Who is bringing the map?"), false },
        { start.addSecs(120), QStringLiteral("Oskar"), QStringLiteral("I have it."), false },
        { start.addSecs(900), QString(),
            QStringLiteral("Great, see you at the ferry at nine. Bring something warm, the wind on the water is sharp "
                           "in December."),
            true },
        { start.addSecs(5000), QStringLiteral("Nia"), QStringLiteral("On my way"), false },
    };
    fakes.recordAnswer = [&](Kind, qint64) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(chat));
    };
    model->list()->openItem(10);
    drain();
    shoot("browser-record-conversation");
    EXPECT_EQ(text("recordExportButton"), QStringLiteral("Export Text"));
    EXPECT_TRUE(model->recordPage()->canExport());
    EXPECT_TRUE(find("recordExportButton")->property("enabled").toBool());

    BackupContents::Record note;
    note.title = QStringLiteral("Packing list");
    note.body = QStringLiteral("Packing list\nRain coat\nCharger\nTickets");
    note.modified = QDateTime(QDate(2026, 12, 3), QTime(9, 15), Qt::UTC);
    fakes.recordAnswer = [&](Kind, qint64) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(note));
    };
    model->list()->end();
    model->list()->browse(Kind::Notes);
    drain();
    // No row has the id 5. The fake ignores the id and returns the note, so only the page is under
    // test.
    model->list()->openItem(5);
    drain();
    shoot("browser-record-note");
    // Here the read itself succeeds but finds no record. The page has to treat that as a failure
    // rather than show an empty body.
    fakes.recordAnswer = [&](Kind, qint64) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(std::nullopt));
    };
    // This opens a second record straight over the first, so the note must give way to the failure
    // and its export must be switched off.
    model->list()->openItem(6);
    drain();
    shoot("browser-record-failed");
    EXPECT_EQ(model->recordPage()->phase(), BrowserLoading::Phase::Failed);
    EXPECT_FALSE(find("recordExportButton")->property("enabled").toBool());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

namespace {

// The rows of `area` in `image` where each drawn line of text starts: the
// first row of each run of rows with ink (pixels far from the area's
// corner colour, the background).
QList<int> inkedLineTops(const QImage &image, const QRect &area)
{
    // The corner pixel has to be free of text, or ink and background would swap roles. The area
    // must also lie inside the image.
    const QColor background = image.pixelColor(area.topLeft());
    const auto inked = [&](int y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up. On white, a grey of 215 gives 3
            // * 40 = 120 and is still background, while 214 gives 123 and counts as ink, so faint
            // edges of the letters are passed over.
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 120)
                return true;
        }
        return false;
    };
    QList<int> tops;
    // Starting from false lets a line that touches the top of the area count. With ink in rows 3
    // to 10 and 20 to 27 the result is 3 and 20; lines with no blank row between them would merge
    // into one.
    bool previous = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const bool now = inked(y);
        if (now && !previous)
            tops << y;
        previous = now;
    }
    return tops;
}

QRect sceneRect(QQuickItem *item)
{
    // Scene coordinates serve as pixel positions in the rendered picture, which holds as long as
    // one unit is drawn as one pixel. The rectangle is rounded outwards so that no edge of the
    // text is lost.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

} // namespace

// A note's lines stand 4 points further apart than the font's own lines, a
// conversation's bubbles' lines 2: measured between the tops of the drawn
// lines of text, each a line of capitals of the same height.
TEST_F(BrowserView, NotesAndConversationsSpaceTheirLines)
{
    model->open(plainRecord(), QStringLiteral("Ada's iPhone"));
    drain();
    ASSERT_NE(sheet(), nullptr);
    // The expected distance is worked out from the font in use, so the test does not depend on
    // which font a machine has.
    const QFontMetricsF metrics(DesignSystem::DesignTokens::bodyFont());
    // A capital H has no descender and a flat top, so each line starts at the same height within
    // its line box and a blank gap stays between the lines.
    const QString line = QStringLiteral("HHHH HHHH HHHH");

    BackupContents::Record note;
    note.title = QStringLiteral("Packing");
    note.body = QStringList { line, line, line }.join(u'\n');
    BackupContents::Record chat;
    chat.title = QStringLiteral("Harbour crew");
    // Long enough to wrap in a bubble at most 360 points wide.
    chat.body = QList<BackupContents::Message> {
        { QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::LocalTime), QStringLiteral("Nia"),
            QStringList(8, QStringLiteral("HHHH")).join(u' ') + u' '
                + QStringList(8, QStringLiteral("HHHH")).join(u' '),
            false },
    };
    // The note breaks at its own newlines and the message only by wrapping, so both ways of
    // starting a line are measured.
    const struct
    {
        const char *name;
        Kind kind;
        BackupContents::Record record;
        const char *text;
        qreal spacing;
    } cases[] = {
        { "a note", Kind::Notes, note, "noteText", 4 },
        { "a conversation", Kind::Messages, chat, "bubbleText", 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case is captured by reference, which is sound because the next iteration sets a new
        // answer before it opens a record.
        fakes.recordAnswer = [&](Kind, qint64) {
            return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(c.record));
        };
        model->list()->end();
        model->list()->browse(c.kind);
        drain();
        model->list()->openItem(10);
        drain();
        const QImage image = shoot(c.kind == Kind::Notes ? "browser-note-spacing" : "browser-conversation-spacing");
        // Along the visual tree: a list's delegates are not its children.
        QQuickItem *text = findShownItem(sheet(), QLatin1String(c.text));
        ASSERT_NE(text, nullptr);
        const QList<int> tops = inkedLineTops(image, sceneRect(text));
        // A single line has no distance to measure, and the loop below would then pass without
        // checking anything.
        ASSERT_GE(tops.size(), 2) << "the text runs over several lines";
        // With a font height of 17, tops are due 21 apart in a note and 19 in a bubble. The
        // tolerance of 1 absorbs the rounding to whole pixels but is smaller than either spacing,
        // so losing the spacing altogether would fail.
        for (qsizetype i = 1; i < tops.size(); ++i)
            EXPECT_NEAR(tops[i] - tops[i - 1], metrics.height() + c.spacing, 1.0) << "line " << i;
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
}

TEST_F(BrowserView, TheUnlockFormTakesTheFocusAndHandsOverOnlyATypedPassword)
{
    fakes.openAnswer
        = [](const BackupRecord &, const std::optional<QString> &) { return std::optional<BackupArchive::Opened>(); };
    model->open(encryptedRecord(), QStringLiteral("Phone"));
    ASSERT_NE(sheet(), nullptr);
    // An item gets active focus only inside a window, so the sheet is rendered before the focus is
    // checked.
    harness.render(sheet(), QSize(560, 240));
    auto *field = qobject_cast<QQuickItem *>(find("passwordField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("echoMode").toInt(), 2); // TextInput.Password
    // Emitting the signal stands in for pressing Return, without going through key events.
    QMetaObject::invokeMethod(field, "accepted");
    EXPECT_TRUE(fakes.passwords.isEmpty()); // Return in the empty field changes nothing
    field->setProperty("text", QStringLiteral("secret"));
    EXPECT_TRUE(find("unlockButton")->property("enabled").toBool());
    QMetaObject::invokeMethod(field, "accepted");
    // Exactly one password was handed over, so the earlier attempt with the empty field left
    // nothing behind.
    EXPECT_EQ(fakes.passwords, QList<std::optional<QString>> { QStringLiteral("secret") });
    // The open request is never answered in this test, so the model has to remain in this phase.
    EXPECT_EQ(model->phase(), BackupBrowserModel::Phase::Unlocking);
}

TEST(AvatarPicture, DecodesAPictureAndRefusesBytesThatAreNone)
{
    // The source is wider than it is high and smaller than the target, so the size check below
    // shows that the result is always the full square asked for.
    QImage square(40, 20, QImage::Format_RGB32);
    square.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "PNG");
    const QImage decoded = AvatarPicture::decode(png, 64);
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    // Unreadable and empty bytes both give a null image, which callers can test for instead of
    // handling an error.
    EXPECT_TRUE(AvatarPicture::decode(QByteArray("not a picture"), 64).isNull());
    EXPECT_TRUE(AvatarPicture::decode(QByteArray(), 64).isNull());
}

// ---- The rules as tables -------------------------------------------------------

TEST(BrowserRules, RowDateText)
{
    // The locale is fixed so that weekday names do not depend on the machine. The time and short
    // date forms are taken from the locale itself, as their exact spelling may differ between Qt
    // versions.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // Local time matters because "today" and "days ago" are counted in local calendar days.
    const QDateTime now(QDate(2026, 12, 17), QTime(15, 0), Qt::LocalTime); // a Thursday
    // The limit lies between six and seven days: 11 December still reads "Friday", 10 December
    // gets a short date because its weekday would be the same as today's. A date one day ahead is
    // named by its weekday too.
    const struct
    {
        const char *name;
        QDateTime date;
        QString expected;
    } cases[] = {
        { "earlier today", now.addSecs(-3600), locale.toString(QTime(14, 0), QLocale::ShortFormat) },
        { "yesterday", now.addDays(-1), QStringLiteral("Wednesday") },
        { "six days ago", now.addDays(-6), QStringLiteral("Friday") },
        { "seven days ago", now.addDays(-7), locale.toString(QDate(2026, 12, 10), QLocale::ShortFormat) },
        { "a later day", now.addDays(1), QStringLiteral("Friday") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowDateText(c.date, now, locale), c.expected);
    }
}

TEST(BrowserRules, AvatarInitialAndItsSize)
{
    // Leading white space is skipped, and the first character after it must be a letter, which is
    // put in upper case. Anything else gives no initial, even when letters follow, as in "42
    // Club". The letter outside the basic plane takes two UTF-16 units, so code that took a single
    // QChar would cut it in half.
    const struct
    {
        const char *name;
        QString title;
        std::optional<QString> expected;
    } cases[] = {
        { "leading spaces and a lower-case letter", QStringLiteral("  \tbob"), QStringLiteral("B") },
        { "empty", QString(), std::nullopt },
        { "a digit", QStringLiteral("42 Club"), std::nullopt },
        { "punctuation", QStringLiteral("(Work)"), std::nullopt },
        { "an emoji", QStringLiteral("\U0001F600 Party"), std::nullopt },
        { "a letter outside the basic plane", QStringLiteral("\U0001D400x"), QStringLiteral("\U0001D400") },
        { "an accented letter", QStringLiteral("émile"), QStringLiteral("É") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserRules::avatarInitial(c.title), c.expected);
    }
    // The initial takes roughly two fifths of the avatar's size, in whole numbers: 13 of 32 and 30
    // of 72.
    EXPECT_EQ(BrowserRules::avatarInitialSize(32), 13);
    EXPECT_EQ(BrowserRules::avatarInitialSize(72), 30);
}

TEST(BrowserRules, HeaderTitleSubtitleAndBack)
{
    using BrowserRules::Back;
    const BackupRecord record = plainRecord();
    const QString subtitle = QStringLiteral("Phone \u00B7 ") + mediumDateTimeText(record.date);
    // The innermost open level sets the title: the record's own, then the kind, then the fixed
    // text. The back action leads one level up from there. While a record loads its title is
    // unknown, so the kind stays but the action already closes the record. The subtitle appears on
    // the overview only.
    const struct
    {
        const char *name;
        // The inputs are filled by position: the loaded title, whether a record is open, the kind
        // being browsed, the backup record and the device name. Reordering the fields would change
        // the meaning of each case.
        BrowserRules::HeaderInput input;
        BrowserRules::Header expected;
    } cases[] = {
        { "closed", {}, { QStringLiteral("Backup Contents"), QString(), Back::None } },
        { "overview", { std::nullopt, false, std::nullopt, record, QStringLiteral("Phone") },
            { QStringLiteral("Backup Contents"), subtitle, Back::None } },
        { "list", { std::nullopt, false, Kind::Notes, record, QStringLiteral("Phone") },
            { QStringLiteral("Notes"), QString(), Back::EndBrowsing } },
        { "record loading", { std::nullopt, true, Kind::Notes, record, QStringLiteral("Phone") },
            { QStringLiteral("Notes"), QString(), Back::CloseRecord } },
        { "record loaded", { QStringLiteral("Packing"), true, Kind::Notes, record, QStringLiteral("Phone") },
            { QStringLiteral("Packing"), QString(), Back::CloseRecord } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserRules::header(c.input), c.expected);
    }
}

TEST(BrowserRules, ListBody)
{
    using BrowserRules::ListBody;
    using Loading = BrowserLoading::Phase;
    // Loading and failed phases decide on their own; the flags count only once the list is ready.
    // An empty list keeps the rows body during a search, so "no matches" is not claimed before the
    // search has ended, and a failed search is told apart from one that found nothing.
    const struct
    {
        const char *name;
        Loading phase;
        bool empty, searching, failed;
        ListBody expected;
    } cases[] = {
        { "loading", Loading::Loading, true, false, false, ListBody::LoadingRows },
        { "failed", Loading::Failed, true, false, false, ListBody::ReadFailed },
        { "rows", Loading::Ready, false, false, false, ListBody::Rows },
        { "nothing yet while searching", Loading::Ready, true, true, false, ListBody::Rows },
        { "no matches", Loading::Ready, true, false, false, ListBody::NoMatches },
        { "search failed with nothing", Loading::Ready, true, false, true, ListBody::SearchFailed },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserRules::listBody(c.phase, c.empty, c.searching, c.failed), c.expected);
    }
    // A single step has no progress worth showing, so its text is empty; from two steps on it
    // reads as current/total.
    EXPECT_EQ(BrowserRules::progressText(1, 1), QString());
    EXPECT_EQ(BrowserRules::progressText(1, 2), QStringLiteral("1/2"));
}

TEST(BrowserRules, BubbleHeadersAndLabels)
{
    using Message = BackupContents::Message;
    const QDateTime noon(QDate(2026, 12, 16), QTime(12, 0), Qt::LocalTime);
    const QDateTime late(QDate(2026, 12, 16), QTime(23, 58), Qt::LocalTime);
    // A time header needs a dated message, and then one of these: no previous message, an undated
    // previous one, another calendar day, or a gap of more than 3600 s. Exactly 3600 s gives none,
    // while 23:58 to 00:02 gives one after only 240 s. A message dated before its predecessor on
    // the same day gets none either.
    const struct
    {
        const char *name;
        std::optional<QDateTime> previous;
        // An absent previous message and an undated one both have no date, so this flag keeps the
        // two apart.
        bool hasPrevious;
        std::optional<QDateTime> date;
        bool expected;
    } headers[] = {
        { "first message", std::nullopt, false, noon, true },
        { "3600 s later", noon, true, noon.addSecs(3600), false },
        { "3601 s later", noon, true, noon.addSecs(3601), true },
        { "across midnight", late, true, late.addSecs(240), true },
        { "earlier the same day", noon, true, noon.addSecs(-60), false },
        { "undated", noon, true, std::nullopt, false },
        { "after an undated one", std::nullopt, true, noon, true },
    };
    for (const auto &c : headers) {
        SCOPED_TRACE(c.name);
        const Message previous { c.previous, QStringLiteral("A"), QStringLiteral("x"), false };
        const Message message { c.date, QStringLiteral("A"), QStringLiteral("y"), false };
        EXPECT_EQ(BrowserRules::showsTimeHeader(message, c.hasPrevious ? &previous : nullptr), c.expected);
    }

    const Message a { noon, QStringLiteral("Ada"), QStringLiteral("1"), false };
    const Message b { noon, QStringLiteral("Bob"), QStringLiteral("2"), false };
    const Message me { noon, QString(), QStringLiteral("3"), true };
    // Labels are needed only when at least two people other than the owner write; the owner's
    // messages do not count as a sender.
    EXPECT_FALSE(BrowserRules::senderLabelsEnabled({ a, me, a }));
    EXPECT_TRUE(BrowserRules::senderLabelsEnabled({ a, me, b }));
    // A label marks the start of a run by one sender. It returns after a message of the owner, is
    // left out on a second message in a row, and is never put on the owner's messages.
    EXPECT_TRUE(BrowserRules::showsSenderLabel(true, a, nullptr));
    EXPECT_FALSE(BrowserRules::showsSenderLabel(true, a, &a));
    EXPECT_TRUE(BrowserRules::showsSenderLabel(true, a, &b));
    EXPECT_TRUE(BrowserRules::showsSenderLabel(true, a, &me));
    EXPECT_FALSE(BrowserRules::showsSenderLabel(true, me, &a));
    EXPECT_FALSE(BrowserRules::showsSenderLabel(false, a, nullptr));
}

TEST(BrowserRules, ContentRowAccessory)
{
    using BrowserRules::Accessory;
    const struct
    {
        const char *name;
        // By position: the count, if known, then whether the kind is being exported, then whether
        // it can be browsed.
        BrowserRules::KindRowInput row;
        Accessory expected;
        QString count;
    } cases[] = {
        { "counting", { std::nullopt, false, true }, Accessory::Spinner, QString() },
        { "exporting", { 5, true, false }, Accessory::Progress, QString() },
        { "browsable with items", { 5, false, true }, Accessory::Chevron, QStringLiteral("5") },
        { "browsable and empty", { 0, false, true }, Accessory::Nothing, QStringLiteral("None") },
        { "export only with items", { 1234, false, false }, Accessory::ExportButton, QStringLiteral("1,234") },
        { "export only and empty", { 0, false, false }, Accessory::Nothing, QStringLiteral("None") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserRules::accessory(c.row), c.expected);
        // The locale is passed in, so the thousands separator in "1,234" does not depend on the
        // machine's settings.
        EXPECT_EQ(BrowserRules::countText(c.row, QLocale(QLocale::English, QLocale::UnitedStates)), c.count);
    }
}
