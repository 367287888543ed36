// SPDX-License-Identifier: GPL-3.0-or-later
// The browser model against fakes that answer when the test says.
#include "BrowserFakes.h"

#include "Backup/Archive/BackupSearchText.h"
#include "FakeFileChooser.h"
#include "MessageCatcher.h"
#include "Platform/Time/ManualClock.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;
using Kind = BackupContentKind;
using Phase = BackupBrowserModel::Phase;
using Loading = BrowserLoading::Phase;

namespace {

// Without a search text the row is searched by its title, so item(1, "Ada") matches "ada". A case
// passes its own text when the match has to come from something the title doesn't show.
BackupContents::Item item(qint64 id, const QString &title, const QString &searchText = {})
{
    BackupContents::Item row;
    row.id = id;
    row.title = title;
    row.searchText = searchText.isEmpty() ? title : searchText;
    return row;
}

// The body can hold plain text or a list of messages. The explicit QString settles on text, which
// makes the record page show its text body.
BackupContents::Record record(const QString &title)
{
    BackupContents::Record r;
    r.title = title;
    r.body = QString(QStringLiteral("text of ") + title);
    return r;
}

// Each case gets a fresh model wired to the fakes and a clock that moves only when told. A case
// sets the answers it needs, acts on the model, and calls drain() or settleUntil() to let the
// results arrive.
class BrowserModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The services look up the fakes' answer functions at each call, so a case can replace an
        // answer after the model was built and the next call uses it.
        BackupBrowserModel::Environment environment;
        environment.services = fakes.services();
        environment.clock = &clock;
        // Notes which backups were announced as opened, so a case can tell an archive that was
        // published from one that was closed unseen.
        environment.opened
            = [this](const BackupRecord &r, const std::shared_ptr<BackupArchive> &) { opened.append(r.id); };
        model = std::make_unique<BackupBrowserModel>(std::move(environment));
        // The testers watch the four item models through the whole case and check that their
        // signals and indexes stay consistent, without a case asking for it.
        kindsTester = std::make_unique<QAbstractItemModelTester>(model->kinds());
        itemsTester = std::make_unique<QAbstractItemModelTester>(model->list()->itemsModel());
        fieldsTester = std::make_unique<QAbstractItemModelTester>(model->recordPage()->fieldsModel());
        messagesTester = std::make_unique<QAbstractItemModelTester>(model->recordPage()->messagesModel());
    }

    // Every failure the model shows leaves one line in qivo.backup, and
    // nothing else does.
    void TearDown() override
    {
        // Compared as an exact number, so a missing warning fails the case just as a surplus one
        // does.
        EXPECT_EQ(messages.warningsIn("qivo.backup").size(), expectedWarnings)
            << messages.warningsIn("qivo.backup").join(u'\n').toStdString();
        // Has to run while the model and fakes still exist: it cancels the calls the fakes hold
        // and then waits for the closes that depended on them.
        EXPECT_TRUE(settleClosing(fakes, *model)) << "a close the case started never ended";
    }

    // A plain backup opened and counted, its contacts, messages and notes
    // listing these rows.
    void openCounted(const QList<BackupContents::Item> &rows = {})
    {
        // The same rows answer for whichever kind is listed. The counts come from countAnswer
        // instead, so the number of rows and the counted number need not agree.
        fakes.itemsAnswer = [rows](Kind) { return BrowserFakes::Result<QList<BackupContents::Item>>(rows); };
        ASSERT_TRUE(model->open(plainRecord(), QStringLiteral("Ada's phone")));
        // The fakes' futures are already finished here, so running the queued main-thread steps is
        // enough to get through the open and all seven counts.
        drain();
        ASSERT_EQ(model->session()->counts().size(), 7);
    }

    MessageCatcher messages;
    // A case that provokes failures sets this to the number of warnings they should leave; the
    // others keep zero.
    int expectedWarnings = 0;
    ManualClock clock;
    BrowserFakes fakes;
    // Declared after the clock and the fakes it refers to, so it is destroyed before them, and the
    // testers below go before the model they watch.
    std::unique_ptr<BackupBrowserModel> model;
    std::unique_ptr<QAbstractItemModelTester> kindsTester;
    std::unique_ptr<QAbstractItemModelTester> itemsTester;
    std::unique_ptr<QAbstractItemModelTester> fieldsTester;
    std::unique_ptr<QAbstractItemModelTester> messagesTester;
    QStringList opened;
};

// Follows one property of the model: how often its notify signal fired, and
// how often it fired with the value as it was.
class ChangeWatch : public QObject
{
    Q_OBJECT

public:
    // The property is known only at run time, so the connection is made from meta methods instead
    // of a member pointer. The value is read here first, to give the first notification something
    // to be compared with.
    ChangeWatch(QObject *model, const QMetaProperty &property)
        : m_model(model)
        , m_property(property)
        , m_value(property.read(model))
    {
        // Looked up by its signature, so renaming notified() means changing this string too. A
        // slot without arguments fits a notify signal with or without one.
        const int slot = staticMetaObject.indexOfSlot("notified()");
        QObject::connect(model, property.notifySignal(), this, staticMetaObject.method(slot));
    }
    const char *name() const { return m_property.name(); }
    QVariant value() const { return m_property.read(m_model); }
    // Both counters run until the case sets them back to zero, which it does after each step.
    int told = 0;
    int toldUnchanged = 0;

public Q_SLOTS:
    // Compares with the value at the previous notification, not at the previous check. A value
    // going from 1 to 2 and back to 1 with a signal each time counts as told twice and unchanged
    // zero times.
    void notified()
    {
        ++told;
        const QVariant now = value();
        if (now == m_value)
            ++toldUnchanged;
        m_value = now;
    }

private:
    QObject *m_model;
    QMetaProperty m_property;
    QVariant m_value;
};

} // namespace

// Records the phase at each signal, so a repeated or skipped phase shows up as well as a wrong
// final one.
TEST_F(BrowserModel, APlainBackupGoesStraightToReadyAndCountsItsKindsInOrder)
{
    QList<Phase> phases;
    QObject::connect(model.get(), &BackupBrowserModel::phaseChanged, [&] { phases.append(model->phase()); });
    ASSERT_TRUE(model->open(plainRecord(), QStringLiteral("Ada's phone")));
    // The fake has already answered, but the result is taken up only by a later event, so the
    // caller sees Unlocking first.
    EXPECT_EQ(model->phase(), Phase::Unlocking);
    drain();
    EXPECT_EQ(phases, (QList<Phase> { Phase::Unlocking, Phase::Ready }));
    EXPECT_EQ(
        model->session()->countOrder(), QList<Kind>(BackupContents::allKinds.begin(), BackupContents::allKinds.end()));
    EXPECT_EQ(opened, QStringList { QStringLiteral("A") });
    // One call without a password: a plain backup is opened directly and doesn't go through
    // Locked.
    EXPECT_EQ(fakes.passwords, QList<std::optional<QString>> { std::nullopt });
    EXPECT_EQ(model->content(), BackupBrowserModel::Content::Overview);
    EXPECT_EQ(model->session()->readerTaskCount(), 0);
}

// An encrypted backup starts out Locked and no open is attempted until a password arrives. The
// session id taken here is compared at the end, to show that a failed try doesn't start a new
// session.
TEST_F(BrowserModel, AWrongPasswordAsksAgainAndTheRightOneOpensInTheSameSession)
{
    ASSERT_TRUE(model->open(encryptedRecord(), QStringLiteral("Phone")));
    EXPECT_EQ(model->phase(), Phase::Locked);
    EXPECT_FALSE(model->wrongPassword());
    const QUuid session = model->session()->id();

    // An empty password is turned down before it reaches the archive, so the fake records no call.
    model->unlock(QString());
    EXPECT_TRUE(fakes.passwords.isEmpty());
    model->unlock(QStringLiteral("wrong"));
    EXPECT_EQ(model->phase(), Phase::Unlocking);
    model->unlock(QStringLiteral("again")); // ignored while unlocking
    drain();
    EXPECT_EQ(model->phase(), Phase::Locked);
    EXPECT_TRUE(model->wrongPassword());
    EXPECT_TRUE(opened.isEmpty());

    model->unlock(QStringLiteral("right"));
    drain();
    EXPECT_EQ(model->phase(), Phase::Ready);
    EXPECT_EQ(model->session()->id(), session);
    // Only two passwords got through: neither the empty one nor "again", sent during the running
    // attempt, is in the list.
    EXPECT_EQ(fakes.passwords, (QList<std::optional<QString>> { QStringLiteral("wrong"), QStringLiteral("right") }));
    EXPECT_EQ(model->session()->counts().size(), 7);
}

// Covers both ways into Failed: the archive doesn't open, or it opens and a count can't be read.
// Each leaves one warning, hence two.
TEST_F(BrowserModel, AnUnreadableBackupOrAFailingCountFails)
{
    expectedWarnings = 2;
    fakes.openAnswer = [](const BackupRecord &, const std::optional<QString> &) {
        return std::optional(BackupArchive::Opened(BackupArchive::OpenError::Unreadable));
    };
    model->open(plainRecord(), QString());
    drain();
    EXPECT_EQ(model->phase(), Phase::Failed);
    EXPECT_EQ(model->content(), BackupBrowserModel::Content::Unreadable);

    // Takes the default answer back from a fresh set of fakes. It captures nothing, so it stays
    // valid after that temporary is gone.
    fakes.openAnswer = BrowserFakes().openAnswer;
    fakes.countAnswer = [](Kind kind) {
        if (kind == Kind::Messages)
            return BrowserFakes::Result<qint64>(BackupArchive::ReadError::QueryFailed);
        return BrowserFakes::Result<qint64>(qint64(3));
    };
    // Another id, so this is a new session and not the failed one opened again.
    model->open(plainRecord(QStringLiteral("B")), QString());
    drain();
    EXPECT_EQ(model->phase(), Phase::Failed);
    // The kinds before the failing one keep their counts; the archive stays.
    EXPECT_EQ(model->session()->countOrder(), (QList<Kind> { Kind::Photos, Kind::VoiceMemos, Kind::Contacts }));
    EXPECT_NE(model->session()->archive(), nullptr);
}

// The fake holds the open, so the close arrives while there is no archive yet. The model must then
// stay responsible for one that turns up later.
TEST_F(BrowserModel, ClosingWhileOpeningClosesTheLateArchiveUnpublishedAndAwaitClosingWaitsForIt)
{
    fakes.openAnswer
        = [](const BackupRecord &, const std::optional<QString> &) { return std::optional<BackupArchive::Opened>(); };
    model->open(plainRecord(), QString());
    model->close();
    EXPECT_EQ(model->phase(), Phase::Ready);
    EXPECT_FALSE(model->hasRecord());
    // The pending open counts as a closing task, which is what keeps awaitClosing() from finishing
    // too early.
    EXPECT_EQ(model->session()->closingTaskCount(), 1);
    QFuture<void> closed = model->awaitClosing();
    drain();
    EXPECT_FALSE(closed.isFinished());

    auto late = std::make_shared<BackupArchive>(plainRecord());
    // The archive is moved into the answer and only this weak pointer stays behind, so its expiry
    // shows that the model let go of the last reference.
    std::weak_ptr<BackupArchive> watch = late;
    fakes.opens.resolve(BackupArchive::Opened(std::move(late)));
    // An archive closes on its own thread, so draining the main thread's events may not be enough;
    // this also gives that thread time.
    EXPECT_TRUE(settleUntil([&] { return closed.isFinished(); }));
    EXPECT_EQ(model->session()->archive(), nullptr);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(model->session()->closingTaskCount(), 0);
    EXPECT_TRUE(watch.expired());
}

// Photos and voice memos are counted at once and the contacts count is held, so the close falls
// into the middle of a read.
TEST_F(BrowserModel, ClosingWhileCountingStoresNoMoreCountsAndClosesTheArchiveAfterTheRead)
{
    fakes.countAnswer = [](Kind kind) {
        return kind == Kind::Contacts ? std::optional<BrowserFakes::Result<qint64>>()
                                      : std::optional(BrowserFakes::Result<qint64>(qint64(1)));
    };
    model->open(plainRecord(), QString());
    drain();
    ASSERT_EQ(model->session()->countOrder(), (QList<Kind> { Kind::Photos, Kind::VoiceMemos }));
    std::weak_ptr<BackupArchive> archive = model->session()->archive();
    model->close();
    EXPECT_TRUE(model->session()->counts().isEmpty());
    QFuture<void> closed = model->awaitClosing();
    drain();
    EXPECT_FALSE(closed.isFinished()); // the contacts read still runs
    // The archive has to outlive the close for as long as the read is using it.
    EXPECT_FALSE(archive.expired());

    fakes.counts.resolve(BrowserFakes::Result<qint64>(qint64(9)));
    EXPECT_TRUE(settleUntil([&] { return closed.isFinished(); }));
    EXPECT_TRUE(model->session()->counts().isEmpty());
    // The late contacts count is the third call and the last: after a close the remaining four
    // kinds are not asked for, and the 9 is not stored.
    EXPECT_EQ(fakes.countedKinds.size(), 3);
    EXPECT_TRUE(archive.expired());
}

// The spy shows that no task was made even for a moment, which a count of zero afterwards could
// not tell.
TEST_F(BrowserModel, ClosingWithNothingOpenMakesNoClosingTask)
{
    QSignalSpy closing(model->session(), &BrowserSession::closingTasksChanged);
    model->close();
    EXPECT_EQ(closing.count(), 0);
    EXPECT_TRUE(model->awaitClosing().isFinished());
}

// A requested close waits while an export runs. The export is held by the fake, so the case can
// withdraw the close and ask again before it ends.
TEST_F(BrowserModel, ReopeningTheExportingBackupKeepsItAndRequestCloseWaitsForTheExport)
{
    openCounted();
    model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
    model->requestClose();
    EXPECT_TRUE(model->closesAfterExport());
    EXPECT_TRUE(model->hasRecord());

    // Opening the same backup withdraws the close; nothing else changes.
    const QUuid session = model->session()->id();
    EXPECT_TRUE(model->open(plainRecord(), QStringLiteral("Ada's phone")));
    EXPECT_FALSE(model->closesAfterExport());
    EXPECT_EQ(model->session()->id(), session);
    EXPECT_EQ(model->exports()->exporting(), Kind::Photos);

    // Asked for again because opening the same backup withdrew the first request. Without it the
    // model would stay open after the export.
    model->requestClose();
    fakes.exports.resolve(BackupContents::ExportResult(std::optional(QStringLiteral("/out/Photos"))));
    drain();
    // The finished export is still revealed although the model closes right after it.
    EXPECT_EQ(fakes.revealed, QStringList { QStringLiteral("/out/Photos") });
    EXPECT_FALSE(model->hasRecord());
    EXPECT_TRUE(model->session()->activeArchiveIDs().isEmpty());
}

// The calls export belongs to the first session and is still held when backup B opens. Its archive
// counts as active until the export ends, not until the session does.
TEST_F(BrowserModel, OpeningAnotherBackupDuringAnExportCancelsItsResult)
{
    openCounted();
    model->exports()->exportKind(Kind::Calls, QStringLiteral("/out"));
    EXPECT_EQ(model->session()->activeArchiveIDs().size(), 1);
    model->open(plainRecord(QStringLiteral("B")), QString());
    drain();
    // No path means a failed export. As it belongs to the session before, it sets no failure and
    // leaves no warning, so expectedWarnings stays zero.
    fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
    drain();
    EXPECT_TRUE(model->session()->activeArchiveIDs().isEmpty());
    EXPECT_EQ(model->exports()->failedExport(), std::nullopt);
    EXPECT_TRUE(fakes.revealed.isEmpty());
    EXPECT_EQ(model->record()->id, QStringLiteral("B"));
}

TEST_F(BrowserModel, AKindExportReportsProgressFailsWithoutAFileAndDropsLateProgress)
{
    expectedWarnings = 1;
    openCounted();
    model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
    model->exports()->exportKind(Kind::Calls, QStringLiteral("/out")); // one at a time
    // A single stored callback shows that the second export was turned down and didn't reach the
    // service.
    ASSERT_EQ(fakes.exportProgress.size(), 1);
    // Progress is posted to the main thread, so it shows only after the drain.
    fakes.exportProgress[0](1, 3);
    drain();
    EXPECT_EQ(model->exports()->exportDone(), 1);
    EXPECT_EQ(model->exports()->exportTotal(), 3);
    fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
    drain();
    EXPECT_EQ(model->exports()->failedExport(), Kind::Photos);
    // One of three was written and stays: the text says so.
    EXPECT_EQ(model->exports()->failedExportText(),
        QStringLiteral("Photos: 1 of 3 were exported. The others could not be read from the backup."));
    // The export has already ended, so this report is dropped. If it were taken, the count would
    // go to 3 and contradict the failure text.
    fakes.exportProgress[0](3, 3);
    drain();
    EXPECT_EQ(model->exports()->exportDone(), 1);

    // Starting another export takes the old failure away at once, before the new one has a result.
    model->exports()->exportKind(Kind::Calls, QStringLiteral("/out"));
    EXPECT_EQ(model->exports()->failedExport(), std::nullopt);
}

// With 0 of 3 written there is nothing to keep, so the text is the plain failure and gives no
// numbers.
TEST_F(BrowserModel, AnExportThatWroteNoneOfItsFilesCouldNotBeExported)
{
    expectedWarnings = 1;
    openCounted();
    model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
    ASSERT_EQ(fakes.exportProgress.size(), 1);
    fakes.exportProgress[0](0, 3);
    drain();
    fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
    drain();
    EXPECT_EQ(model->exports()->failedExportText(), QStringLiteral("Photos could not be exported."));
}

// The files an export could not write are named: the first three in the
// text, the first twenty with their backup paths in the warning line.
TEST_F(BrowserModel, AKindExportNamesTheFilesItCouldNotWrite)
{
    // The text is compared whole, while the logged part only has to appear somewhere in the
    // warning.
    struct Case
    {
        int failures;
        QString text;
        QString logged;
    };
    // The sizes sit around the two limits: 1 and 3 failures are named in full, while 24 gives
    // three names and 21 more in the text, and twenty names and 4 more in the log.
    const QList<Case> cases {
        { 1, QStringLiteral("Photos: 4 of 5 were exported. Not read from the backup: IMG_1.HEIC."),
            QStringLiteral("not written: IMG_1.HEIC (Media/DCIM/IMG_1.HEIC)") },
        { 3,
            QStringLiteral(
                "Photos: 2 of 5 were exported. Not read from the backup: IMG_1.HEIC, IMG_2.HEIC, IMG_3.HEIC."),
            QStringLiteral("IMG_2.HEIC (Media/DCIM/IMG_2.HEIC), IMG_3.HEIC (Media/DCIM/IMG_3.HEIC)") },
        { 24,
            QStringLiteral(
                "Photos: 1 of 25 were exported. Not read from the backup: IMG_1.HEIC, IMG_2.HEIC, IMG_3.HEIC "
                "and 21 more."),
            QStringLiteral("IMG_20.HEIC (Media/DCIM/IMG_20.HEIC) and 4 more") },
    };
    expectedWarnings = int(cases.size());
    openCounted();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.failures);
        // The totals yield the numbers in the texts: 5 - 1 = 4 and 5 - 3 = 2 written, and 25 - 24
        // = 1.
        const int total = c.failures == 24 ? 25 : 5;
        model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
        // Each export hands over a callback of its own, so the last one in the list belongs to
        // this round.
        ASSERT_EQ(fakes.exportFailures.size(), i + 1);
        for (int f = 1; f <= c.failures; ++f) {
            const QString name = QStringLiteral("IMG_%1.HEIC").arg(f);
            // Failures are reported one by one while the export runs, each with the file's name
            // and its path in the backup. Text and warning are put together when the result comes
            // in.
            fakes.exportFailures.last()(name, QStringLiteral("Media/DCIM/") + name);
        }
        fakes.exportProgress.last()(total - c.failures, total);
        drain();
        fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
        drain();
        EXPECT_EQ(model->exports()->failedExportText(), c.text);
        ASSERT_EQ(messages.warningsIn("qivo.backup").size(), i + 1);
        EXPECT_TRUE(messages.warningsIn("qivo.backup").last().contains(c.logged))
            << messages.warningsIn("qivo.backup").last().toStdString();
    }
    // A failure posted by an export of another session is not this one's.
    model->exports()->exportKind(Kind::Photos, QStringLiteral("/out"));
    // Opening B ends the session the export belongs to. Both the late failure and the empty result
    // are then ignored, and the warnings stay at one for each of the three cases.
    model->open(plainRecord(QStringLiteral("B")), QString());
    drain();
    fakes.exportFailures.last()(QStringLiteral("late.jpg"), QStringLiteral("Media/DCIM/late.jpg"));
    fakes.exports.resolve(BackupContents::ExportResult(std::optional<QString>()));
    drain();
    EXPECT_EQ(model->exports()->failedExport(), std::nullopt);
}

TEST_F(BrowserModel, OnlyBrowsableCountedKindsOpenTheirList)
{
    // Notes get a count of zero and the other kinds 4, so the two refusals below have different
    // reasons: photos have no list to browse, and notes have nothing in it.
    fakes.countAnswer = [](Kind kind) { return BrowserFakes::Result<qint64>(qint64(kind == Kind::Notes ? 0 : 4)); };
    openCounted({ item(1, QStringLiteral("Ada")) });
    model->list()->browse(Kind::Photos);
    model->list()->browse(Kind::Notes);
    EXPECT_EQ(model->list()->browsing(), std::nullopt);
    model->list()->browse(Kind::Contacts);
    // Loading shows as soon as browse() returns, even though the fake answered at once; the rows
    // arrive with the drain.
    EXPECT_EQ(model->list()->itemsPhase(), Loading::Loading);
    drain();
    EXPECT_EQ(model->list()->browsing(), Kind::Contacts);
    EXPECT_EQ(model->list()->items().size(), 1);
    EXPECT_EQ(model->content(), BackupBrowserModel::Content::ItemList);
    EXPECT_EQ(model->headerTitle(), QStringLiteral("Contacts"));
    EXPECT_TRUE(model->headerHasBack());
    EXPECT_TRUE(model->headerSubtitle().isEmpty());
}

// The failing answer is set after openCounted(), which would otherwise overwrite it with its rows.
TEST_F(BrowserModel, AFailingListShowsItsFailure)
{
    expectedWarnings = 1;
    openCounted();
    fakes.itemsAnswer
        = [](Kind) { return BrowserFakes::Result<QList<BackupContents::Item>>(BackupArchive::ReadError::Unreadable); };
    model->list()->browse(Kind::Notes);
    drain();
    EXPECT_EQ(model->list()->itemsPhase(), Loading::Failed);
    EXPECT_EQ(model->list()->body(), BrowserItemList::Body::ReadFailed);
    EXPECT_FALSE(model->list()->canExport());
}

// Each keystroke starts the pause of 250 ms anew. They come at 0, 100 and 200 ms, so the search is
// due at 450.
TEST_F(BrowserModel, TypingThreeLettersWithinAQuarterSecondRunsOneSearch)
{
    openCounted({ item(1, QStringLiteral("Ada")), item(2, QStringLiteral("Adam")), item(3, QStringLiteral("Bob")) });
    model->list()->browse(Kind::Contacts);
    drain();
    model->list()->setQuery(QStringLiteral("a"));
    clock.advance(100);
    model->list()->setQuery(QStringLiteral("ad"));
    clock.advance(100);
    model->list()->setQuery(QStringLiteral("ada"));
    EXPECT_TRUE(model->list()->isSearching());
    // At 449 ms nothing has run yet; the one millisecond further down completes the pause.
    clock.advance(249);
    drain();
    EXPECT_EQ(model->list()->matches(), std::nullopt);
    clock.advance(1);
    EXPECT_TRUE(settleUntil([&] { return !model->list()->isSearching(); }));
    // Ada and Adam contain "ada" whatever the case of the letters, and Bob doesn't. The list's
    // model shrinks to the same two rows.
    EXPECT_EQ(model->list()->matches(), (QSet<qint64> { 1, 2 }));
    EXPECT_EQ(model->list()->visibleItems().size(), 2);
    EXPECT_EQ(model->list()->itemsModel()->rowCount(), 2);
    drain();
    EXPECT_EQ(model->session()->readerTaskCount(), 0);
    // Contacts end after the local filter.
    EXPECT_TRUE(fakes.searchCalls.isEmpty());

    // A query of blanks counts as none: it drops the matches at once, without a pause, and all
    // three rows return.
    model->list()->setQuery(QStringLiteral("   "));
    EXPECT_EQ(model->list()->matches(), std::nullopt);
    EXPECT_FALSE(model->list()->isSearching());
    EXPECT_EQ(model->list()->itemsModel()->rowCount(), 3);
}

// The number is stored as bare digits on the second line of the row's search text. The query
// matches only when its brackets, blank and dash are left aside, as "(555) 123-4567" then becomes
// 5551234567.
TEST_F(BrowserModel, APhoneNumberIsSearchedByItsDigits)
{
    openCounted({ item(1, QStringLiteral("Ada"), QStringLiteral("Ada\n5551234567")), item(2, QStringLiteral("Bob")) });
    model->list()->browse(Kind::Contacts);
    drain();
    model->list()->setQuery(QStringLiteral("(555) 123-4567"));
    clock.advance(250);
    EXPECT_TRUE(settleUntil([&] { return !model->list()->isSearching(); }));
    EXPECT_EQ(model->list()->matches(), QSet<qint64> { 1 });
}

// Messages are searched in two stages: first the rows' own text, then the message texts in
// batches. The fake holds each batch, so the case can look at the list between them.
TEST_F(BrowserModel, TheMessageSearchMergesBatchesAndANewQueryCancelsIt)
{
    openCounted({ item(10, QStringLiteral("Harbour crew")), item(20, QStringLiteral("Ada")) });
    fakes.searchAnswer = [](const QString &, qint64) {
        return std::optional<BrowserFakes::Result<BackupContents::MessageSearchBatch>>();
    };
    model->list()->browse(Kind::Messages);
    drain();
    model->list()->setQuery(QStringLiteral("ferry"));
    clock.advance(250);
    EXPECT_TRUE(settleUntil([&] { return fakes.searches.pending.size() == 1; }));
    // An empty set, not nullopt: the filter over the rows has run and found nothing, while the
    // batches are still to come.
    EXPECT_EQ(model->list()->matches(), QSet<qint64>()); // no row's own text matches
    EXPECT_TRUE(model->list()->isSearching());
    EXPECT_EQ(model->list()->body(), BrowserItemList::Body::Rows); // the spinner row, not "no matches"

    // A batch brings the conversations found and the position to continue from. With 5000 given,
    // the next call asks for the same query after 5000; nullopt would end the search.
    fakes.searches.resolve(BackupContents::MessageSearchBatch { { 20 }, 5000 });
    drain();
    EXPECT_EQ(model->list()->matches(), QSet<qint64> { 20 });
    ASSERT_EQ(fakes.searchCalls.size(), 2);
    EXPECT_EQ(fakes.searchCalls[1], std::pair(QStringLiteral("ferry"), qint64(5000)));

    // A new query: the running batch no longer changes anything.
    model->list()->setQuery(QStringLiteral("tram"));
    // This answers the second "ferry" batch, which was already waiting. Were it still taken, 10
    // would join the matches; they stay at 20 until the new query's own search runs.
    fakes.searches.resolve(BackupContents::MessageSearchBatch { { 10 }, std::nullopt });
    drain();
    EXPECT_EQ(model->list()->matches(), QSet<qint64> { 20 });
    clock.advance(250);
    EXPECT_TRUE(settleUntil([&] { return fakes.searches.pending.size() == 1; }));
    // The answer for "tram". Its matches replace those of "ferry" instead of being added to them,
    // and without a position to continue from the search is over.
    fakes.searches.resolve(BackupContents::MessageSearchBatch { { 10 }, std::nullopt });
    drain();
    EXPECT_EQ(model->list()->matches(), QSet<qint64> { 10 });
    EXPECT_FALSE(model->list()->isSearching());
    EXPECT_FALSE(model->list()->searchFailed());
}

// The first batch finds conversation 7 and points to 5000, and the call from there fails.
// Conversation 10 was found before that by its own title.
TEST_F(BrowserModel, AFailingMessageBatchKeepsWhatWasFoundAndTheNextQueryClearsTheFailure)
{
    expectedWarnings = 1;
    openCounted({ item(10, QStringLiteral("Ferry friends")) });
    fakes.searchAnswer = [](const QString &, qint64 after) {
        if (after == 0)
            return BrowserFakes::Result<BackupContents::MessageSearchBatch>(
                BackupContents::MessageSearchBatch { { 7 }, 5000 });
        return BrowserFakes::Result<BackupContents::MessageSearchBatch>(BackupArchive::ReadError::Unreadable);
    };
    model->list()->browse(Kind::Messages);
    drain();
    model->list()->setQuery(QStringLiteral("ferry"));
    clock.advance(250);
    EXPECT_TRUE(settleUntil([&] { return !model->list()->isSearching(); }));
    EXPECT_TRUE(model->list()->searchFailed());
    EXPECT_EQ(model->list()->matches(), (QSet<qint64> { 10, 7 }));
    // The failure goes as soon as the query changes, without waiting for the pause or a new
    // result.
    model->list()->setQuery(QStringLiteral("ferr"));
    EXPECT_FALSE(model->list()->searchFailed());
}

// The list is left while the pause after typing still runs, so no search has begun yet.
TEST_F(BrowserModel, GoingBackDuringASearchClearsItForGood)
{
    openCounted({ item(1, QStringLiteral("Ada")) });
    model->list()->browse(Kind::Notes);
    drain();
    model->list()->setQuery(QStringLiteral("ada"));
    model->list()->end();
    EXPECT_EQ(model->list()->matches(), std::nullopt);
    EXPECT_FALSE(model->list()->isSearching());
    drain();
    EXPECT_EQ(model->session()->readerTaskCount(), 0); // the pause ended with the cancel
    // Well past the 250 ms: a pause that had survived the cancel would start its search here and
    // bring matches back.
    clock.advance(1000);
    drain();
    EXPECT_EQ(model->list()->matches(), std::nullopt);
}

// Both loads are held. The fake resolves the oldest first, so Ada's record arrives when Bob's row
// is already the one wanted.
TEST_F(BrowserModel, OpeningAnotherRowWhileOneLoadsShowsOnlyTheNewRecord)
{
    fakes.recordAnswer
        = [](Kind, qint64) { return std::optional<BrowserFakes::Result<std::optional<BackupContents::Record>>>(); };
    openCounted({ item(1, QStringLiteral("Ada")), item(2, QStringLiteral("Bob")) });
    model->list()->browse(Kind::Notes);
    drain();
    model->list()->openItem(1);
    EXPECT_EQ(model->recordPage()->phase(), Loading::Loading);
    // Until a record is there, the header keeps the title of the list.
    EXPECT_EQ(model->headerTitle(), QStringLiteral("Notes"));
    model->list()->openItem(2);
    fakes.recordLoads.resolve(
        BrowserFakes::Result<std::optional<BackupContents::Record>>(record(QStringLiteral("Ada"))));
    drain();
    // Ada's record was dropped, and the page goes on waiting for Bob's instead of showing the
    // wrong one for a moment.
    EXPECT_EQ(model->recordPage()->phase(), Loading::Loading);
    fakes.recordLoads.resolve(
        BrowserFakes::Result<std::optional<BackupContents::Record>>(record(QStringLiteral("Bob"))));
    drain();
    EXPECT_EQ(model->recordPage()->phase(), Loading::Ready);
    EXPECT_EQ(model->recordPage()->openedRecord()->title, QStringLiteral("Bob"));
    EXPECT_EQ(model->headerTitle(), QStringLiteral("Bob"));
    EXPECT_EQ(model->recordPage()->body(), BrowserRecordPage::Body::Text);
    // The button's title follows the kind: text for a note here, a vCard for a contact in a later
    // case.
    EXPECT_EQ(model->recordPage()->exportTitle(), QStringLiteral("Export Text"));
}

// The whole way through the chooser: the model asks, the fake chooser records the request, and its
// answer starts the export or drops it.
TEST_F(BrowserModel, ARecordExportAsksTheDesktopsFolderChooserAndExportsWhereItAnswers)
{
    // Made before the first request, which would otherwise not arrive here.
    QivoTest::FakeFileChooser chooser;
    fakes.recordAnswer = [](Kind, qint64 id) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(record(QString::number(id))));
    };
    openCounted({ item(1, QStringLiteral("Ada")) });
    model->list()->browse(Kind::Contacts);
    drain();
    model->list()->openItem(1);
    drain();

    model->exports()->chooseFolderForRecord();
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::Folder);
    EXPECT_EQ(chooser.requests.last().startFolder, BrowserKindExports::chooserStartFolder().toLocalFile());
    // No answer means that the chooser was cancelled: the model stops choosing and nothing is
    // handed to the writer.
    chooser.answer(std::nullopt);
    EXPECT_FALSE(model->exports()->choosingFolder());
    EXPECT_TRUE(fakes.writes.pending.empty());

    // A second ask replaces the first: its cancel keeps the export waiting.
    model->exports()->chooseFolderForRecord();
    model->exports()->chooseFolderForRecord();
    EXPECT_TRUE(model->exports()->choosingFolder());
    chooser.answer(QStringList { QStringLiteral("/out") });
    EXPECT_FALSE(model->exports()->choosingFolder());
    EXPECT_EQ(model->recordPage()->activeExports(), 1);
    // The writer's answer is the path of the file it wrote, and that path is what gets revealed.
    fakes.writes.resolve(std::optional(QStringLiteral("/out/1.vcf")));
    drain();
    EXPECT_EQ(fakes.revealed, QStringList { QStringLiteral("/out/1.vcf") });
}

// Answers the folder choice by calling the model directly and then takes the export through
// failure, success and a page closed too early.
TEST_F(BrowserModel, ARecordExportRevealsItsFileOrFailsAndIsDroppedAfterGoingBack)
{
    expectedWarnings = 1;
    fakes.recordAnswer = [](Kind, qint64 id) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(record(QString::number(id))));
    };
    fakes.writeAnswer = [](const BackupContents::Record &) { return std::optional<std::optional<QString>>(); };
    openCounted({ item(1, QStringLiteral("Ada")) });
    model->list()->browse(Kind::Contacts);
    drain();
    model->list()->openItem(1);
    drain();
    EXPECT_EQ(model->recordPage()->exportTitle(), QStringLiteral("Export vCard"));

    model->exports()->chooseFolderForRecord();
    EXPECT_TRUE(model->exports()->choosingFolder());
    // The cancelled choice writes nothing, and the next request starts afresh.
    model->exports()->folderChoiceCancelled();
    EXPECT_TRUE(fakes.writes.pending.empty());

    model->exports()->chooseFolderForRecord();
    model->exports()->folderChosen(QUrl::fromLocalFile(QStringLiteral("/out")));
    EXPECT_EQ(model->recordPage()->activeExports(), 1);
    EXPECT_FALSE(model->recordPage()->canExport());
    // Turned down while the first write is waiting, so the single answer below leaves no write
    // behind.
    model->recordPage()->exportTo(QStringLiteral("/out")); // one at a time
    // A write without a path is a failure. It is the only one the page shows in this case, hence
    // the one expected warning.
    fakes.writes.resolve(std::optional<QString>());
    drain();
    EXPECT_TRUE(model->recordPage()->exportFailed());

    // The same record can be exported again after a failure, and the success clears the failed
    // state.
    model->recordPage()->exportTo(QStringLiteral("/out"));
    fakes.writes.resolve(std::optional(QStringLiteral("/out/1.vcf")));
    drain();
    EXPECT_FALSE(model->recordPage()->exportFailed());
    EXPECT_EQ(fakes.revealed, QStringList { QStringLiteral("/out/1.vcf") });

    model->recordPage()->exportTo(QStringLiteral("/out"));
    // The page closes while its export is still being written. The empty result that follows ends
    // the export but shows no failure, logs no warning and reveals nothing.
    model->recordPage()->close();
    fakes.writes.resolve(std::optional<QString>());
    drain();
    EXPECT_EQ(model->recordPage()->activeExports(), 0);
    EXPECT_FALSE(model->recordPage()->exportFailed());
    EXPECT_EQ(fakes.revealed.size(), 1);
}

// The messages are at 12:00, 12:01, 12:02 and 14:00, two from Nia, one of the phone's own and one
// from Oskar. That covers a run by one sender, a change of side and a long gap.
TEST_F(BrowserModel, AConversationRecordFeedsTheBubblesWithHeadersAndLabels)
{
    const QDateTime noon(QDate(2026, 12, 16), QTime(12, 0), Qt::LocalTime);
    BackupContents::Record chat;
    chat.title = QStringLiteral("Crew");
    chat.body = QList<BackupContents::Message> { { noon, QStringLiteral("Nia"), QStringLiteral("one"), false },
        { noon.addSecs(60), QStringLiteral("Nia"), QStringLiteral("two"), false },
        { noon.addSecs(120), QString(), QStringLiteral("three"), true },
        { noon.addSecs(7200), QStringLiteral("Oskar"), QStringLiteral("four"), false } };
    fakes.recordAnswer = [chat](Kind, qint64) {
        return std::optional(BrowserFakes::Result<std::optional<BackupContents::Record>>(chat));
    };
    openCounted({ item(1, QStringLiteral("Crew")) });
    model->list()->browse(Kind::Messages);
    drain();
    model->list()->openItem(1);
    drain();
    ASSERT_EQ(model->recordPage()->body(), BrowserRecordPage::Body::Messages);
    BrowserMessagesModel &bubbles = *model->recordPage()->messagesModel();
    ASSERT_EQ(bubbles.rowCount(), 4);
    const auto role = [&](int row, int r) { return bubbles.data(bubbles.index(row), r); };
    // The first message gets a header, and so does the last, which comes 118 minutes after the one
    // before it. Gaps of a minute give none.
    const QList<bool> headers { true, false, false, true };
    // A sender is named at the start of a run: Nia's second message has no label, and neither has
    // the phone's own.
    const QStringList labels { QStringLiteral("Nia"), QString(), QString(), QStringLiteral("Oskar") };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(!role(row, BrowserMessagesModel::HeaderTextRole).toString().isEmpty(), headers[row]);
        EXPECT_EQ(role(row, BrowserMessagesModel::SenderLabelRole).toString(), labels[row]);
    }
    EXPECT_TRUE(role(2, BrowserMessagesModel::FromMeRole).toBool());
    model->recordPage()->close();
    // Closing the page empties the bubbles too, so the next conversation doesn't start with old
    // rows.
    EXPECT_EQ(bubbles.rowCount(), 0);
}

// Each shown value tells its own change: across a session (opened, a list,
// a record, back, closed) every property of the model and of its parts that
// changed was notified, and a signal of one property alone never fires with
// the value as it was.
TEST_F(BrowserModel, EveryShownValueNotifiesItsOwnChangeAndOnlyThat)
{
    // One entry for each property that has a notify signal. The watch is held by pointer because a
    // QObject can't be copied or moved into the vector.
    struct Watched
    {
        std::unique_ptr<ChangeWatch> watch;
        // True when no other property of the part uses the signal. A shared signal may rightly
        // fire while this property stays the same, so only an own signal is held to the stricter
        // rule.
        bool ownSignal;
        QVariant before;
    };
    std::vector<Watched> watched;
    for (QObject *part :
        std::initializer_list<QObject *> { model.get(), model->list(), model->recordPage(), model->exports() }) {
        const QMetaObject &meta = *part->metaObject();
        QHash<int, int> sharing; // notify signal index → properties using it
        // Starts at the class's own properties and leaves out inherited ones such as objectName.
        // The uses are counted in a first pass, because whether a signal is shared is known only
        // after all properties were seen.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            if (meta.property(i).hasNotifySignal())
                ++sharing[meta.property(i).notifySignalIndex()];
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            if (!property.hasNotifySignal())
                continue;
            auto watch = std::make_unique<ChangeWatch>(part, property);
            const QVariant before = watch->value();
            // The value is read before the watch is moved into the entry.
            watched.push_back({ std::move(watch), sharing.value(property.notifySignalIndex()) == 1, before });
        }
    }
    // Keeps the case from passing with little or nothing to watch, should the properties lose
    // their signals or come to share them.
    ASSERT_GE(std::count_if(watched.cbegin(), watched.cend(), [](const Watched &w) { return w.ownSignal; }), 20);
    // Compares each value with the one at the end of the previous step. A value that changed and
    // came back within a step needs no signal here, but a signal that told nothing new is still
    // caught.
    const auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        for (Watched &w : watched) {
            const QVariant now = w.watch->value();
            if (now != w.before) {
                EXPECT_GT(w.watch->told, 0) << w.watch->name() << " changed untold";
            }
            if (w.ownSignal) {
                EXPECT_EQ(w.watch->toldUnchanged, 0) << w.watch->name() << " told without a change";
            }
            // Starts the next step from here, so that a signal from an earlier step can't excuse a
            // change nobody was told of later.
            w.before = now;
            w.watch->told = w.watch->toldUnchanged = 0;
        }
    };

    fakes.recordAnswer = [](Kind, qint64) {
        return std::optional(
            BrowserFakes::Result<std::optional<BackupContents::Record>>(record(QStringLiteral("Ada"))));
    };
    // The watches were made before this, so opening and counting are part of the first step.
    openCounted({ item(1, QStringLiteral("Ada")), item(2, QStringLiteral("Bob")) });
    check("opened");
    model->list()->browse(Kind::Notes);
    drain();
    check("a list");
    model->list()->openItem(1);
    drain();
    check("a record");
    // The first step back leaves the record for its list, and the second leaves the list for the
    // overview.
    model->goBack();
    drain();
    check("back to the list");
    model->goBack();
    drain();
    check("back to the overview");
    // Closing from the overview checks the values that belong to the open backup itself.
    model->close();
    drain();
    check("closed");
}

#include "BrowserModelTest.moc"
