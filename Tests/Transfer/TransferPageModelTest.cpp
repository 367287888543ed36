// SPDX-License-Identifier: GPL-3.0-or-later
// The page model over fakes: the chooser, drops, and the page's values.
#include "TransferFakes.h"

#include "Platform/Text/Localized.h"

#include <QSignalSpy>

using namespace Qivo;
using namespace QivoTest;

namespace {

const QString A = QStringLiteral("A");

} // namespace

using TransferIntake = TransferFixture;

TEST_F(TransferIntake, ImporterResultsCountOnceAndOnlyForTheirBrowser)
{
    loadPhone();
    const QUrl url = QUrl::fromLocalFile(localFile(QStringLiteral("a.txt")));
    model.handleImportedFiles({ url }, A); // never opened
    model.presentImporter(A);
    EXPECT_TRUE(model.isImporterPresented());
    model.handleImportedFiles({ url }, A);
    model.handleImportedFiles({ url }, A); // delivered twice
    EXPECT_EQ(queue.jobs().size(), 1);
    model.presentImporter(A);
    browser.load(TransferSource::app(QStringLiteral("x")), A);
    EXPECT_FALSE(model.isImporterPresented());
    model.handleImportedFiles({ url }, A);
    EXPECT_EQ(queue.jobs().size(), 1);
}

TEST_F(TransferIntake, DropsTakeLocalFilesOfTheLoadedPhoneWhileTheGateIsOpen)
{
    loadPhone();
    const QUrl one = QUrl::fromLocalFile(localFile(QStringLiteral("1.txt")));
    const QUrl two = QUrl::fromLocalFile(localFile(QStringLiteral("2.txt")));
    const QUrl web(QStringLiteral("https://example.com/x"));
    EXPECT_FALSE(model.handleFileDrop({ one }, QStringLiteral("B")));
    EXPECT_FALSE(model.handleFileDrop({ web }, A));
    gateOpen = false;
    EXPECT_FALSE(model.handleFileDrop({ one }, A));
    gateOpen = true;
    EXPECT_TRUE(model.handleFileDrop({ one, web, two }, A));
    EXPECT_TRUE(queue.jobs().isEmpty()); // each one arrives on a later turn
    drain();
    ASSERT_EQ(queue.jobs().size(), 2);
    EXPECT_EQ(queue.jobs().at(0).fileName, QStringLiteral("1.txt"));
    EXPECT_EQ(queue.jobs().at(1).fileName, QStringLiteral("2.txt"));

    // A change of source before the items arrive: nothing is queued.
    EXPECT_TRUE(model.handleFileDrop({ one }, A));
    browser.load(TransferSource::app(QStringLiteral("x")), A);
    drain();
    EXPECT_EQ(queue.jobs().size(), 2);
}

using TransferPageValuesTest = TransferFixture;

// The source menu and the page's activation ask the environment for the
// phone's apps; a page made without them lists none and asks nobody.
TEST_F(TransferPageValuesTest, TheSourceMenuReadsTheAppsOfItsEnvironment)
{
    const auto notes = [](const TransferPageModel &page) {
        QStringList titles;
        for (const QVariant &entry : page.sourceMenu()) {
            const QVariantMap item = entry.toMap();
            if (item.value(QStringLiteral("kind")) == QLatin1String("note"))
                titles.append(item.value(QStringLiteral("title")).toString());
        }
        return titles;
    };
    const QString heading = localized(u"transfer.source.apps");
    TransferPageModel bare;
    EXPECT_EQ(notes(bare), (QStringList { heading, localized(u"transfer.source.noApps") }));
    EXPECT_TRUE(bare.operationsAllowed()) << "no gate: open";

    appsLoading = true;
    EXPECT_EQ(notes(model), (QStringList { heading, localized(u"transfer.source.appsLoading") }));
    sharingApps = { { QStringLiteral("com.example.notes"), QStringLiteral("Notes") } };
    EXPECT_EQ(notes(model), QStringList { heading }) << "the apps stand in for the note";

    model.setPageUDID(A);
    model.activatePage();
    ASSERT_EQ(listings.size(), 1);
    EXPECT_TRUE(appsAsked.isEmpty()) << "asked once the root is listed";
    listings.last().answer({});
    drain();
    EXPECT_EQ(appsAsked, QStringList { A });
}

TEST_F(TransferPageValuesTest, EachPageValueTellsOnlyOfItsOwnChange)
{
    loadPhone({ folder(QStringLiteral("/A")), file(QStringLiteral("/z.txt")), file(QStringLiteral("/y.txt")) });
    QSignalSpy toolbar(&model, &TransferPageModel::toolbarChanged);
    QSignalSpy pane(&model, &TransferPageModel::paneChanged);
    QSignalSpy card(&model, &TransferPageModel::previewCardChanged);
    QSignalSpy drop(&model, &TransferPageModel::dropLabelChanged);
    const auto counts = [&] { return QList<qsizetype> { toolbar.size(), pane.size(), card.size(), drop.size() }; };

    // One file: the pane shows it; the toolbar has no Export for it.
    browser.selectItem(file(QStringLiteral("/z.txt")), QStringLiteral("/"), A, false, false);
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 0, 1, 0, 0 }));
    EXPECT_TRUE(model.pane().present);
    EXPECT_EQ(model.pane().name, QStringLiteral("z.txt"));
    // Two: the pane goes, Export shows.
    browser.selectItem(file(QStringLiteral("/y.txt")), QStringLiteral("/"), A, true, false);
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 1, 2, 0, 0 }));
    EXPECT_TRUE(model.toolbar().showsExport);
    EXPECT_FALSE(model.pane().present);
    // A folder opened: the path bar and the drop label follow it.
    browser.selectItem(folder(QStringLiteral("/A")), QStringLiteral("/"), A, false, false);
    drain();
    listings.last().answer({});
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 2, 2, 0, 1 }));
    ASSERT_EQ(model.toolbar().crumbs.size(), 1);
    EXPECT_EQ(
        model.toolbar().crumbs.first(), (TransferCrumb { QStringLiteral("/A"), QStringLiteral("A"), true, false }));
    // The gate closes: only the toolbar's notice changes.
    gateOpen = false;
    model.operationGateChanged();
    drain();
    EXPECT_EQ(counts(), (QList<qsizetype> { 3, 2, 0, 1 }));
    EXPECT_FALSE(model.toolbar().busyNotice.isEmpty());
}
