// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "App/SettingsModel.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QCoreApplication>
#include <QDir>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Opens the settings model over an in-memory store, with its outside effects replaced by recorders
// and by answers the test sets, and checks what it stores, shows and calls. open() may be called
// repeatedly: the models share one store and one app state, so a later one sees what an earlier
// one wrote. The effects capture this object, so it must stay where it is and outlive its models.
// The tests that hold back a probe's answer finish the promise themselves and then run the event
// loop.
struct SettingsUnderTest
{
    std::unique_ptr<Settings> store = Settings::inMemory();
    // Read at the moment the chooser is called, so a test can change it after open(). No value
    // stands for a cancelled chooser.
    std::optional<QString> folderAnswer;
    QStringList revealed;
    QList<QUrl> opened;
    int relaunches = 0;
    // Copied into the effects by open(), as is privacy below, so both must be set before it; a
    // later assignment reaches only models opened afterwards. Tests that are not about the drive
    // leave them empty.
    std::function<QFuture<BackupIntegrity::CloneSupport>(const QString &)> probe;
    std::function<QFuture<bool>(const QString &)> privacy;
    QivoTest::StateUnderTest made = QivoTest::makeState();

    std::unique_ptr<SettingsModel> open()
    {
        SettingsModel::Effects effects;
        effects.chooseFolder
            = [this](const QString &, std::function<void(const std::optional<QString> &)> done) { done(folderAnswer); };
        effects.reveal = [this](const QString &path) { revealed << path; };
        effects.openUrl = [this](const QUrl &url, const DesktopOpener::Done &done) {
            opened << url;
            done(true);
        };
        effects.relaunch = [this] { ++relaunches; };
        effects.probeCopyMethod = probe;
        effects.probePrivacy = privacy;
        // The model is given the store itself and not the owning pointer, so the store stays with
        // this struct and survives the model.
        auto model = std::make_unique<SettingsModel>(*store, std::move(effects));
        model->setAppState(made.state.get());
        return model;
    }
    // The titles of the menu the model just showed, a check mark on the current one.
    QStringList shownMenu() const
    {
        QStringList titles;
        const auto &request = made.state->menuCardPresenter()->request();
        // With no menu showing the list is empty, which a comparison with expected titles reports
        // as a plain mismatch.
        if (!request)
            return titles;
        for (const auto &item : request->items)
            titles << item.action.title + (item.action.isChecked ? QStringLiteral(" ✓") : QString());
        return titles;
    }
};

} // namespace

TEST(SettingsModel, EachChoiceIsStoredAtOnceAndReadAgainAtTheNextOpening)
{
    SettingsUnderTest s;
    auto model = s.open();
    model->selectAutoBackupInterval(AutoBackupInterval::Weekly);
    model->selectBackupRetention(BackupRetention::Seven);
    model->selectExportNaming(MediaExportNaming::CaptureDate);
    // The interval and the naming are stored as words, the retention as a number: Seven becomes 7.
    EXPECT_EQ(s.store->value(SettingsKey::autoBackupInterval).toString(), QStringLiteral("weekly"));
    EXPECT_EQ(s.store->integerValue(SettingsKey::backupRetention), 7);
    EXPECT_EQ(s.store->value(SettingsKey::mediaExportNaming).toString(), QStringLiteral("captureDate"));
    EXPECT_EQ(model->exportNamingDetail(), localized(u"settings.exportNaming.captureDate.example"));

    // A second model over the same store. It has had no selections of its own, so the values it
    // shows must have come through the store.
    auto reopened = s.open();
    EXPECT_EQ(reopened->autoBackup(), AutoBackupInterval::Weekly);
    EXPECT_EQ(reopened->retention(), BackupRetention::Seven);
    EXPECT_EQ(reopened->exportNaming(), MediaExportNaming::CaptureDate);
}

TEST(SettingsModel, UnknownStoredValuesShowAsTheDefaultsAndNothingIsWritten)
{
    SettingsUnderTest s;
    s.store->setValue(SettingsKey::autoBackupInterval, QStringLiteral("hourly"));
    // A number of the right type, but not one of the choices 1, 3 and 7. It falls back to Latest
    // and is not moved to the nearest choice.
    s.store->setValue(SettingsKey::backupRetention, 5);
    s.store->setValue(SettingsKey::mediaExportNaming, QStringLiteral("date"));
    s.store->setValue(SettingsKey::appLanguage, QStringLiteral("klingon"));
    auto model = s.open();
    EXPECT_EQ(model->autoBackup(), AutoBackupInterval::Off);
    EXPECT_EQ(model->retention(), BackupRetention::Latest);
    EXPECT_EQ(model->exportNaming(), MediaExportNaming::Original);
    EXPECT_EQ(model->language(), AppLanguage::Auto);
    // Showing a default is only a matter of reading: the unknown word is still in the store after
    // the model has opened.
    EXPECT_EQ(s.store->value(SettingsKey::autoBackupInterval).toString(), QStringLiteral("hourly"));
}

TEST(SettingsModel, ALanguageChangeShowsTheRestartUntilTheSheetCloses)
{
    SettingsUnderTest s;
    auto model = s.open();
    QSignalSpy changed(model.get(), &SettingsModel::changed);
    // Auto is already the current choice, so selecting it again sends no signal and asks for no
    // restart.
    model->selectLanguage(AppLanguage::Auto);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model->languageChanged());
    EXPECT_EQ(model->languageDetail(), localized(u"settings.language.detail"));

    model->selectLanguage(AppLanguage::De);
    EXPECT_TRUE(model->languageChanged());
    EXPECT_EQ(model->languageDetail(), localized(u"settings.language.restartNote"));
    EXPECT_EQ(s.store->value(SettingsKey::appLanguage).toString(), QStringLiteral("de"));
    // One selection writes two keys: the language code by itself, and a list that holds just that
    // code.
    EXPECT_EQ(s.store->stringListValue(SettingsKey::appleLanguages), QStringList { QStringLiteral("de") });
    // Back to the language of this run: the restart stays offered.
    model->selectLanguage(AppLanguage::Auto);
    // The flag does not compare the choice with the language at opening: after Auto, De and Auto
    // again it is still set.
    EXPECT_TRUE(model->languageChanged());
    model->relaunchApplication();
    EXPECT_EQ(s.relaunches, 1);

    // The flag belongs to one model and is not stored, so a newly opened model starts without it.
    EXPECT_FALSE(s.open()->languageChanged());
}

TEST(SettingsModel, EveryDropdownChecksExactlyTheCurrentChoice)
{
    SettingsUnderTest s;
    auto model = s.open();
    model->selectBackupRetention(BackupRetention::Three);
    // shownMenu() reads the presenter's current request, so each menu has to be presented before
    // its titles can be compared.
    s.made.state->menuCardPresenter()->presentMenuAtControl(model->retentionMenu(), QRectF(10, 10, 80, 28));
    // Comparing the whole list also shows that no other entry carries a mark.
    EXPECT_EQ(s.shownMenu(),
        (QStringList { localized(u"settings.retention.1"), localized(u"settings.retention.3") + QStringLiteral(" ✓"),
            localized(u"settings.retention.7") }));
    s.made.state->menuCardPresenter()->presentMenuAtControl(model->languageMenu(), QRectF());
    const QStringList languages = s.shownMenu();
    // The automatic choice and seven languages. The entry at index 2 is compared with a literal
    // and not a localized text, because a language is listed under its own name.
    ASSERT_EQ(languages.size(), 8);
    EXPECT_EQ(languages.first(), localized(u"settings.language.auto") + QStringLiteral(" ✓"));
    EXPECT_EQ(languages.at(2), QStringLiteral("简体中文"));

    // Choosing an entry selects it.
    s.made.state->menuCardPresenter()->presentMenuAtControl(model->autoBackupMenu(), QRectF());
    // Runs the handler of the second entry directly, as a click would. The interval was Off until
    // now, so Daily can only come from this call.
    s.made.state->menuCardPresenter()->request()->items.at(1).action.handler();
    EXPECT_EQ(model->autoBackup(), AutoBackupInterval::Daily);
}

TEST(SettingsModel, TheBackupFolderIsChosenRevealedAndShownFromHome)
{
    SettingsUnderTest s;
    auto model = s.open();
    const QString before = model->backupPath();
    model->chooseBackupFolder(); // cancelled
    EXPECT_EQ(model->backupPath(), before);
    // Cancelling does not store the default path either; the key stays absent.
    EXPECT_FALSE(s.store->contains(SettingsKey::backupDirectory));

    // The space in the path has to come through storing, showing and revealing unchanged.
    s.folderAnswer = QStringLiteral("/srv/phone backups");
    model->chooseBackupFolder();
    EXPECT_EQ(s.store->value(SettingsKey::backupDirectory).toString(), QStringLiteral("/srv/phone backups"));
    EXPECT_EQ(model->displayBackupPath(), QStringLiteral("/srv/phone backups"));
    model->revealBackupFolder();
    EXPECT_EQ(s.revealed, QStringList { QStringLiteral("/srv/phone backups") });

    struct Case
    {
        const char *name;
        QString path, expected;
    };
    const QString home = QStringLiteral("/home/ada");
    // "/home/adam" begins with the letters of "/home/ada", so comparing prefixes alone would turn
    // the sibling into "~m/Backups"; the match has to end at a path separator. The home folder
    // itself is shown in full, not as "~".
    for (const Case &c :
        { Case { "inside", QStringLiteral("/home/ada/Backups/Phone"), QStringLiteral("~/Backups/Phone") },
            Case { "home itself", home, home },
            Case { "a sibling", QStringLiteral("/home/adam/Backups"), QStringLiteral("/home/adam/Backups") },
            Case { "elsewhere", QStringLiteral("/mnt/x"), QStringLiteral("/mnt/x") } }) {
        SCOPED_TRACE(c.name);
        // The home folder is passed in, so the result does not depend on the account that runs the
        // test.
        EXPECT_EQ(abbreviatedPath(c.path, home), c.expected);
    }
}

// The folder row names how kept copies share files; the retention detail
// warns only where they cannot be made at all. The probe runs off the main
// thread, and an answer about a folder no longer chosen is dropped.
TEST(SettingsModel, TheFolderRowShowsTheCopyMethodAndRetentionWarnsWithoutOne)
{
    using BackupIntegrity::CloneSupport;
    struct Case
    {
        const char *name;
        CloneSupport support;
        // Keys of the texts, not the texts themselves. The views point at string literals, which
        // last for the whole run.
        QStringView folderNote, retentionDetail;
    };
    for (const Case &c :
        { Case { "clones", CloneSupport::Clones, u"settings.backupLocation.clones", u"settings.retention.detail" },
            Case { "hard links", CloneSupport::HardLinks, u"settings.backupLocation.hardLinks",
                u"settings.retention.detail" },
            Case { "neither", CloneSupport::None, u"settings.backupLocation.noSharing",
                u"settings.retention.noCloning" } }) {
        SCOPED_TRACE(c.name);
        SettingsUnderTest s;
        s.store->setValue(SettingsKey::backupDirectory, QStringLiteral("/backups/first"));
        // Each call is kept with its folder and its promise, so the test can answer the probes in
        // the order it chooses.
        std::vector<std::pair<QString, std::shared_ptr<QPromise<CloneSupport>>>> probes;
        s.probe = [&probes](const QString &folder) {
            auto promise = std::make_shared<QPromise<CloneSupport>>();
            promise->start();
            probes.emplace_back(folder, promise);
            return promise->future();
        };
        auto model = s.open();
        model->selectBackupRetention(BackupRetention::Three);
        // Opening the model starts the probe, and changing the retention does not start another.
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].first, QStringLiteral("/backups/first"));
        EXPECT_EQ(model->backupCopyMethod(), QString()) << "nothing is claimed before the probe answers";
        // While the answer is outstanding the retention shows its ordinary detail, so the warning
        // does not appear and vanish again.
        EXPECT_EQ(model->retentionDetail(), localized(u"settings.retention.detail"));

        s.folderAnswer = QStringLiteral("/backups/second");
        model->chooseBackupFolder();
        ASSERT_EQ(probes.size(), 2u);
        EXPECT_EQ(probes[1].first, QStringLiteral("/backups/second"));
        probes[0].second->addResult(CloneSupport::None);
        probes[0].second->finish();
        // Gives an answer queued for the model the chance to be handled. Without this turn of the
        // event loop the next check could pass merely because the stale answer had not arrived
        // yet.
        QCoreApplication::processEvents();
        EXPECT_EQ(model->copyMethod(), std::nullopt) << "the first folder's answer is stale";

        // Created after the stale answer was handled, so the single signal counted below belongs
        // to the second folder's answer.
        QSignalSpy changed(model.get(), &SettingsModel::changed);
        probes[1].second->addResult(c.support);
        probes[1].second->finish();
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(model->backupCopyMethod(), localized(c.folderNote));
        EXPECT_EQ(model->retentionDetail(), localized(c.retentionDetail));
        // A drive that can neither clone nor link is offered the latest backup
        // only and runs as such, whatever is stored.
        const bool shares = c.support != CloneSupport::None;
        // Three is still selected here. With clones or hard links the menu has three entries and
        // the title names 3; with None one entry is left and the title names 1.
        EXPECT_EQ(model->retentionMenu()->menuCardItems().size(), shares ? 3 : 1);
        EXPECT_EQ(model->retentionTitle(), localized(shares ? u"settings.retention.3" : u"settings.retention.1"));
        model->selectBackupRetention(BackupRetention::Latest);
        // On a drive that shares nothing the warning stays even with Latest selected: it depends
        // on the drive and not on the choice.
        EXPECT_EQ(model->retentionDetail(), localized(shares ? u"settings.retention.detail" : c.retentionDetail));
    }
}

// A drive that shows every file to everyone (exFAT, NTFS through FUSE): the
// folder row says so once, after what the drive can share, and suggests
// encryption; a private one, or one not asked yet, adds nothing.
TEST(SettingsModel, TheFolderRowSaysOnceWhenTheDriveCannotKeepBackupsPrivate)
{
    using BackupIntegrity::CloneSupport;
    for (const bool keepsPrivate : { true, false }) {
        SCOPED_TRACE(keepsPrivate ? "private" : "open to everyone");
        SettingsUnderTest s;
        std::vector<std::pair<QString, std::shared_ptr<QPromise<bool>>>> asked;
        // The copy method is answered at once, so the first part of the note is already known
        // while the privacy answer is held back.
        s.probe = [](const QString &) { return QtFuture::makeReadyFuture(CloneSupport::None); };
        s.privacy = [&asked](const QString &folder) {
            auto promise = std::make_shared<QPromise<bool>>();
            promise->start();
            asked.emplace_back(folder, promise);
            return promise->future();
        };
        s.store->setValue(SettingsKey::backupDirectory, QStringLiteral("/media/drive/Backups"));
        auto model = s.open();
        QCoreApplication::processEvents();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, QStringLiteral("/media/drive/Backups"));
        const QString method = localized(u"settings.backupLocation.noSharing");
        EXPECT_EQ(model->backupLocationNote(), method) << "nothing is claimed before the probe answers";

        // A folder chosen meanwhile asks again; the first answer is stale.
        s.folderAnswer = QStringLiteral("/media/other/Backups");
        model->chooseBackupFolder();
        ASSERT_EQ(asked.size(), 2u);
        // The stale answer is the one that would add the warning if it were accepted, so an
        // unchanged note shows that it was dropped.
        asked[0].second->addResult(false);
        asked[0].second->finish();
        QCoreApplication::processEvents();
        EXPECT_EQ(model->backupLocationNote(), method);

        asked[1].second->addResult(keepsPrivate);
        asked[1].second->finish();
        QCoreApplication::processEvents();
        const QString warning = localized(u"settings.backupLocation.notPrivate");
        // A private drive leaves the note as the method alone; otherwise the warning follows it
        // after one space.
        EXPECT_EQ(model->backupLocationNote(), keepsPrivate ? method : method + u' ' + warning);
        // Counted as well as compared, so that a warning added twice, once for each folder asked
        // about, is named as such when the test fails.
        EXPECT_EQ(model->backupLocationNote().count(warning), keepsPrivate ? 0 : 1);
    }
}

TEST(SettingsModel, SupportOpensAMailAndTheReportAndTheCloseControlClearsTheFlag)
{
    SettingsUnderTest s;
    auto model = s.open();
    model->contactSupport();
    // The address is recorded by the replaced effect, so no mail program starts.
    ASSERT_EQ(s.opened.size(), 1);
    EXPECT_EQ(s.opened.first().scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(s.opened.first().isValid());
    model->showSupportReport();
    ASSERT_NE(s.made.state->menuCardPresenter()->dialog(), nullptr);
    EXPECT_EQ(s.made.state->menuCardPresenter()->dialog()->title, localized(u"support.report"));

    EXPECT_FALSE(model->showsUpdates());
    // Opened first because a sheet that was never open would pass the check below without close()
    // doing anything.
    s.made.state->sheets()->open(RootSheets::Kind::Settings);
    model->close();
    EXPECT_FALSE(s.made.state->sheets()->isOpen(RootSheets::Kind::Settings));
}
