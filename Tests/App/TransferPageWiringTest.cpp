// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "Apps/Model/AppsViewModel.h"
#include "Transfer/TransferPageModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;

// Checks how the transfer page of a test state is joined to the rest of the app. One test opens
// the page's environment and requires each hook in it to be assigned; the other changes the apps
// model and follows the change through the page's signal to its sharingApps and appsLoading hooks.
TEST(TransferPageWiring, EveryHookIsAssigned)
{
    auto [coordinator, state] = QivoTest::makeState();
    const TransferPageModel::Environment env = state->transfer()->environment();
    // A function added to an environment stops these bindings from compiling
    // until it is checked here too.
    const auto &[browser, queue, previews, sharingApps, appsLoading, appIcon, loadApps] = env;
    const auto &[directoryReader, sizeReader] = browser;
    const auto &[canStartOperation, recordTransfer, download, upload, reveal, nowMs] = queue;
    const auto &[makeFileThumbnail, canMakeFileThumbnail, previewCache] = previews;
    // The hooks are converted to bool and not called, so nothing is transferred or revealed here.
    // An empty std::function converts to false, and calling one would throw.
    const std::pair<const char *, bool> hooks[] = {
        { "directoryReader", bool(directoryReader) },
        { "sizeReader", bool(sizeReader) },
        { "canStartOperation", bool(canStartOperation) },
        { "recordTransfer", bool(recordTransfer) },
        { "download", bool(download) },
        { "upload", bool(upload) },
        { "reveal", bool(reveal) },
        { "nowMs", bool(nowMs) },
        { "makeFileThumbnail", bool(makeFileThumbnail) },
        { "canMakeFileThumbnail", bool(canMakeFileThumbnail) },
        { "previewCache", bool(previewCache) },
        { "sharingApps", bool(sharingApps) },
        { "appsLoading", bool(appsLoading) },
        { "appIcon", bool(appIcon) },
        { "loadApps", bool(loadApps) },
    };
    for (const auto &[name, assigned] : hooks) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(assigned);
    }
}

// The source picker lists the apps model's apps that share files, and
// hears when that list changes.
TEST(TransferPageWiring, TheSharingAppsAreTheAppsModelsThatShareFiles)
{
    auto [coordinator, state] = QivoTest::makeState();
    TransferPageModel &page = *state->transfer();
    // Has to be attached before setApps, since a spy records only signals emitted after it is
    // created.
    QSignalSpy changed(&page, &TransferPageModel::appsChanged);
    const auto app = [](const char *id, const char *name, bool shares) {
        InstalledApp a;
        a.id = QLatin1String(id);
        a.name = QLatin1String(name);
        a.sharesFiles = shares;
        return a;
    };
    state->apps()->setApps({ app("com.example.notes", "Notes", true), app("com.example.clock", "Clock", false),
        app("com.example.books", "Books", true) });

    EXPECT_GE(changed.count(), 1);
    // Clock drops out because its sharesFiles is false. Notes stays ahead of Books, so the order
    // is the one given to setApps and not alphabetical.
    const QList<TransferApp> expected { { QStringLiteral("com.example.notes"), QStringLiteral("Notes") },
        { QStringLiteral("com.example.books"), QStringLiteral("Books") } };
    EXPECT_EQ(page.environment().sharingApps(), expected);
    EXPECT_FALSE(page.environment().appsLoading());
}
