// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/AppsViewModel.h"
#include "HeldRunner.h"
#include "Platform/Settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <memory>

namespace QivoTest {

// Supplies the app list tests with a scripted phone and a model wired to it. A test fills the
// public fields of the fake, whose callbacks stand in for the device operations and log what they
// are asked. The model gets those callbacks together with a runner that holds its jobs until the
// test lets them go. Answers are looked up when a callback runs, so a field changed after a load
// has started still reaches the job that is waiting. Removals also edit the fake's own list, which
// keeps later list reads consistent.
inline Qivo::InstalledApp app(
    const QString &id, const QString &name, std::optional<qint64> appBytes = {}, std::optional<qint64> dataBytes = {})
{
    Qivo::InstalledApp a;
    a.id = id;
    a.name = name;
    a.appBytes = appBytes;
    a.dataBytes = dataBytes;
    // Uninstall reasons are withheld from an app without this flag, so fixture apps start with it
    // and a test of the other case clears it.
    a.isFromAppStore = true;
    return a;
}

// What the fake phone answers; the model's operations read it when their
// held job runs, so a test may change it in between.
inline void writeFile(const QString &path)
{
    // QFile creates no missing directories, so without this step the open below would fail in a
    // new folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed open is silent: the caller finds no file afterwards.
    if (file.open(QIODevice::WriteOnly))
        file.write("<plist/>");
}

struct FakeApps
{
    QHash<QString, QList<Qivo::InstalledApp>> lists; // by UDID; missing: the list fails
    // Keyed by app identifier and shared by all phones; an app without an entry is simply not
    // named in the answer.
    QHash<QString, Qivo::AppSizes> sizes;
    // Makes the sizes read fail outright, which differs from a successful read with an empty map.
    bool sizesFail = false;
    QHash<QString, QByteArray> icons;
    // App identifiers whose removal fails, whichever phone is asked.
    QSet<QString> failRemoval;
    // What a list read of an unknown phone and a failed removal say the
    // phone's cause was.
    Qivo::DeviceError listFailure = Qivo::deviceError(Qivo::DeviceError::Kind::Failed, QStringLiteral("Browse"));
    Qivo::DeviceError removalFailure = Qivo::deviceError(Qivo::DeviceError::Kind::Failed, QStringLiteral("Uninstall"));
    Qivo::AppUsage::Reading usage = Qivo::AppUsage::NoRecords {};
    // Counts failed reads too, since it goes up before the phone is looked up.
    int listReads = 0;
    int usageReads = 0;
    // Holds successful removals in the order they ran, so it also shows where a batch stopped.
    QStringList removed;
    QList<QStringList> iconRequests;

    // The home screen: answers, and what the model handed over.
    Qivo::HomeScreenLayout::Result homeResult { Qivo::HomeScreenLayout::Outcome::Changed, {} };
    std::optional<Qivo::HomeScreenPreview> previewAnswer;
    // What a preview answers without previewAnswer.
    Qivo::DeviceError previewError
        = Qivo::deviceError(Qivo::DeviceError::Kind::Failed, QStringLiteral("sbservices_get_icon_state"));
    std::optional<int> pageSize;
    QHash<QString, QString> snapshotFolders; // by UDID; missing: none
    std::optional<QString> savedFolder;
    bool saveFails = false;
    // What a save answers when it fails.
    Qivo::HomeScreenLayout::SaveResult saveFailure = Qivo::HomeScreenLayout::NotStored {};
    // A change that is not refused stores a snapshot of this date first.
    QDateTime snapshotAt = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    QList<Qivo::HomeScreenLayout::Change> changes;
    QList<Qivo::HomeScreenLayout::CategoryMap> changeFolders;
    // Filled together with changes and changeFolders, so the same index in the three lists belongs
    // to the same call.
    QList<std::optional<QString>> changeSnapshotFolders;
    QList<Qivo::HomeScreenLayout::Change> previews;
    QStringList savedNames;

    // The callbacks capture this object's address, so it must stay in place and outlive whatever
    // holds them.
    Qivo::AppsViewModel::Operations operations()
    {
        Qivo::AppsViewModel::Operations ops;
        ops.fetchApps = [this](const QString &udid) -> Qivo::AppManager::AppsResult {
            ++listReads;
            // An entry with an empty list is a successful read of a phone without apps; a missing
            // entry is a failure.
            if (!lists.contains(udid))
                return Qivo::AppManagerFailure { Qivo::AppManagerError::BrowseFailed, listFailure };
            return lists.value(udid);
        };
        ops.fetchSizes = [this](const QString &) -> std::optional<QHash<QString, Qivo::AppSizes>> {
            if (sizesFail)
                return std::nullopt;
            return sizes;
        };
        ops.fetchIcons
            = [this](const QString &, const QStringList &ids, const Qivo::AppManager::IconDelivery &deliver) {
                  // Logged before the lookup, so the order asked for can be checked even when no
                  // icon exists.
                  iconRequests.append(ids);
                  QHash<QString, QByteArray> batch;
                  for (const QString &id : ids) {
                      if (icons.contains(id))
                          batch.insert(id, icons.value(id));
                  }
                  // Known icons arrive in one batch, and with none the callback is not invoked at
                  // all.
                  if (!batch.isEmpty())
                      deliver(batch);
              };
        ops.removeApp = [this](const QString &udid, const QString &id) -> Qivo::AppManager::RemoveResult {
            // Checked first, so a failed removal leaves both the log and the phone's list as they
            // were.
            if (failRemoval.contains(id))
                return Qivo::AppManagerFailure { Qivo::AppManagerError::UninstallFailed, removalFailure };
            removed.append(id);
            lists[udid].removeIf([&](const Qivo::InstalledApp &a) { return a.id == id; });
            // An empty result means the removal succeeded.
            return std::nullopt;
        };
        ops.readAppUsage = [this](const std::optional<QString> &, const QSet<QString> &) {
            ++usageReads;
            return usage;
        };
        ops.readDeletionRestriction = [](const QString &) { return std::optional<bool>(true); };
        ops.changeHomeScreen = [this](const Qivo::HomeScreenLayout::Change &change, const QString &,
                                   const Qivo::HomeScreenLayout::CategoryMap &folders, const QLocale &,
                                   const std::optional<QString> &snapshotFolder) {
            changes.append(change);
            changeFolders.append(folders);
            changeSnapshotFolders.append(snapshotFolder);
            // The file exists before the answer is returned, so a caller that looks in the folder
            // on receiving the answer finds it.
            if (snapshotFolder)
                writeFile(*snapshotFolder + QLatin1Char('/') + Qivo::HomeScreenLayout::snapshotFileName(snapshotAt));
            return homeResult;
        };
        ops.readHomeScreenPreview
            = [this](const Qivo::HomeScreenLayout::Change &change, const QString &,
                  const Qivo::HomeScreenLayout::CategoryMap &, const QLocale &, const std::optional<QString> &) {
                  previews.append(change);
                  // Both branches are wrapped because the conditional operator needs one common
                  // type.
                  return previewAnswer ? Qivo::DeviceResult<Qivo::HomeScreenPreview>(*previewAnswer)
                                       : Qivo::DeviceResult<Qivo::HomeScreenPreview>(previewError);
              };
        ops.readHomeScreenPageSize = [this](const QString &) { return pageSize; };
        ops.homeScreenDirectory = [this](const QString &udid) -> std::optional<QString> {
            if (!snapshotFolders.contains(udid))
                return std::nullopt;
            return snapshotFolders.value(udid);
        };
        ops.savedLayoutDirectory = [this] { return savedFolder; };
        ops.saveHomeScreenLayout = [this](const QString &, const QString &name,
                                       const QString &folder) -> Qivo::HomeScreenLayout::SaveResult {
            // Logged ahead of the failure check, so refused saves appear as well.
            savedNames.append(name);
            if (saveFails)
                return saveFailure;
            // Goes through the real save function with an empty array as the layout, so a file
            // lands in the given folder. Its date is 100 seconds after the default snapshotAt.
            if (auto saved = Qivo::HomeScreenLayout::saveLayout(Qivo::IconState::adopt(plist_new_array()), name, folder,
                    QDateTime::fromSecsSinceEpoch(1'700'000'100)))
                return *saved;
            return Qivo::HomeScreenLayout::NotStored {};
        };
        // This acts on the real file system, so a test must pass a path in its own folder.
        ops.deleteSavedLayout = [](const QString &path) { Qivo::HomeScreenLayout::deleteSavedLayout(path); };
        return ops;
    }
};

// The phone, the runner and the settings are declared before the model, so they exist when it is
// built and are destroyed after it. The callbacks point into this object, so it must not be moved.
struct ModelUnderTest
{
    FakeApps phone;
    HeldRunner runner;
    std::unique_ptr<Qivo::Settings> settings = Qivo::Settings::inMemory();
    std::unique_ptr<Qivo::AppsViewModel> model;
    QList<std::pair<qint64, QString>> ledger;

    explicit ModelUnderTest(Qivo::AppSortKey key = Qivo::AppSortKey::Size, bool ascending = false)
    {
        model = std::make_unique<Qivo::AppsViewModel>(phone.operations(), key, ascending, *settings, runner.runner());
        // Keeps the bytes and the phone of a cleanup and leaves out the middle argument.
        model->recordCleanup = [this](qint64 bytes, qint64, const QString &udid) { ledger.append({ bytes, udid }); };
    }

    // The phone's list, loaded with its sizes and icons.
    void loaded(const QString &udid)
    {
        model->setDevice(udid);
        model->load();
        // Finishing the list queues the sizes and icons jobs, and this call runs those as well.
        runner.run();
    }

    // Keeps the order of its input, so a comparison checks order as well as content.
    QStringList ids(const QList<Qivo::InstalledApp> &apps) const
    {
        QStringList list;
        for (const Qivo::InstalledApp &a : apps)
            list.append(a.id);
        return list;
    }
    QStringList visibleIDs() const { return ids(model->visibleApps()); }
};

} // namespace QivoTest
