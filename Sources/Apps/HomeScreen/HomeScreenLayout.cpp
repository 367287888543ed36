// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenLayout.h"

#include "Apps/HomeScreen/HomeScreenLog.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/SpringboardReader.h"

#include <QDir>
#include <QFile>

#include <thread>

namespace Qivo::HomeScreenLayout {

namespace {

// Carries a home-screen change from the phone's present icon tree to a checked result. apply()
// reads the phone with readPhone(), gives the tree to plan(), which opens no session, and passes
// the planned tree to writeAndVerify(); the verdict decides what becomes of the snapshot file.
// preview() uses the same plan() but turns both trees into pictures instead of writing. A tree
// from the phone passes treeOf() first, so its limits hold for planning, saving and checking
// alike.
std::optional<IconState> planRestore(const IconState &stored, const IconState &current, int pageSize, bool unlessAlike)
{
    // With A, B, C stored and A, B, D on the phone, this leaves A, B, and addingMissingApps()
    // brings D back in. Comparing the restricted tree keeps a removed app from counting as a
    // difference.
    const IconState restricted = restrictToInstalled(stored, current);
    // Apps installed since the layout was kept do not make it differ.
    if (unlessAlike && sameLayout(restricted, current))
        return std::nullopt;
    return addingMissingApps(restricted, current, pageSize);
}

// snapshots() lists the newest first. When that file cannot be read the result is none; no older
// snapshot is tried in its place.
std::optional<IconState> newestSnapshot(const std::optional<QString> &folder)
{
    if (!folder)
        return std::nullopt;
    const QList<Snapshot> stack = snapshots(*folder);
    if (stack.isEmpty())
        return std::nullopt;
    return readSnapshot(stack.first().path);
}

// The phone's icon state as the layouts read it: its own tree, refused when
// it nests deeper or holds more than a real state does.
DeviceResult<IconState> treeOf(SpringboardSession &session)
{
    auto tree = session.iconState();
    if (!tree)
        return tree.error();
    // release() hands the tree over and the IconState owns it from here, so it is freed once.
    IconState state = IconState::adopt(tree->release());
    // readTree() in the store allows 16 more values and one more level, so a state accepted here
    // keeps within those two limits when it is read back from a file.
    if (PlistNode::holdsMoreThan(state.get(), maxIconStateValues))
        return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("sbservices_get_icon_state"),
            QStringLiteral("more values than a home screen holds"));
    if (PlistNode::deeperThan(state.get(), maxIconStateDepth))
        return deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("sbservices_get_icon_state"),
            QStringLiteral("nested too deep"));
    return state;
}

bool alike(const IconState &a, const IconState &b)
{
    return signatures(a) == signatures(b);
}

} // namespace

// The sleep holds the calling thread: 1.5 seconds for each write the phone accepts.
Timing Timing::system()
{
    return { [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        [] { return QDateTime::currentDateTimeUtc(); } };
}

namespace {

// Grid and version come from the same session as the tree. The session ends with this call, and a
// failure is logged here, so callers pass the error on without logging it again.
DeviceResult<PhoneState> readPhone(const QString &udid)
{
    auto session = SpringboardSession::start(udid);
    if (!session) {
        qCWarning(lcHomeScreen).noquote() << "icon state unread:" << describe(session.error());
        return session.error();
    }
    auto state = treeOf(*session);
    if (!state) {
        qCWarning(lcHomeScreen).noquote() << "icon state unread:" << describe(state.error());
        return state.error();
    }
    return PhoneState { std::move(*state), session->columns(), session->rows(), session->productVersion() };
}

} // namespace

DeviceResult<PhoneState> readPhoneState(const QString &udid)
{
    return readPhone(udid);
}

DeviceResult<IconState> readIconState(const QString &udid)
{
    auto read = readPhone(udid);
    if (!read)
        return read.error();
    return std::move(read->state);
}

std::optional<IconState> plan(const Change &change, const IconState &current, const CategoryMap &categories,
    const QLocale &locale, const std::optional<QString> &snapshotFolder, int pageSize)
{
    // The last branch takes whatever has no branch of its own, which is only Undo. Another
    // alternative in Change needs its branch above it, or it would be planned as an undo.
    return std::visit(
        [&](const auto &step) -> std::optional<IconState> {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, SavedChange>) {
                const auto stored = readSavedState(step.path);
                return stored ? planRestore(*stored, current, pageSize, true) : std::nullopt;
            } else if constexpr (std::is_same_v<Step, MostUsedFirst>) {
                // The page size travels in the change itself; the pageSize parameter serves the
                // restored layouts only.
                return planMostUsedFirst(current, step.opens, step.pageSize);
            } else if constexpr (std::is_same_v<Step, SortByName>) {
                return planSortByName(current, locale);
            } else if constexpr (std::is_same_v<Step, GroupByCategory>) {
                return planGroupByCategory(current, categories);
            } else {
                const auto snapshot = newestSnapshot(snapshotFolder);
                // With false an undo is planned even when the layouts are alike. Otherwise apply()
                // would return Unchanged, the snapshot would stay the newest, and older ones could
                // not be reached.
                return snapshot ? planRestore(*snapshot, current, pageSize, false) : std::nullopt;
            }
        },
        change);
}

Verification writeAndVerify(const IconState &state, const IconState &before, const QString &udid, const Timing &timing,
    QString *productVersion, DeviceError *cause)
{
    // Sets the cause together with the verdict. Taken and Ignored return without it and leave
    // `cause` as the caller filled it.
    const auto failed = [cause](const DeviceError &error, Verification verification = Verification::Failed) {
        if (cause)
            *cause = error;
        return verification;
    };
    // The read-back is compared with `sent`, not with `state`, so what the XML drops does not look
    // like a change made by the phone.
    const auto xml = PlistNode::toXml(state.get());
    const IconState sent = xml ? IconState::parse(*xml) : IconState();
    // Catches both a tree without XML and XML that gives no array, before any session is opened.
    if (!PlistNode::isArray(sent.get())) {
        qCWarning(lcHomeScreen) << "icon state not written: it does not serialize";
        return failed(deviceError(DeviceError::Kind::Failed, QStringLiteral("icon state"),
            QStringLiteral("the planned state does not serialize")));
    }
    {
        // The enclosing block closes this session before the pause; readPhone() then opens a new
        // one.
        auto session = SpringboardSession::start(udid);
        if (!session) {
            qCWarning(lcHomeScreen).noquote() << "icon state not written:" << describe(session.error());
            return failed(session.error());
        }
        // Filled before the write, so the caller has the version when the phone ignores or refuses
        // the state.
        if (productVersion)
            *productVersion = session->productVersion();
        if (const auto error = session->setIconState(sent.get())) {
            qCWarning(lcHomeScreen).noquote() << "icon state not written:" << describe(*error);
            return failed(*error);
        }
    }
    // Read too early, the old layout could pass for an ignored write, and apply() would then
    // delete the snapshot.
    timing.sleep(settleTime);
    const auto readBack = readPhone(udid);
    // The phone has accepted the state by now, so a failure from here on is Unconfirmed rather
    // than Failed.
    if (!readBack)
        return failed(readBack.error(), Verification::Unconfirmed);
    // Must come before the comparison with `before`: an undo may write the layout already shown,
    // which matches both and has to count as Taken.
    if (sameLayout(sent, readBack->state))
        return Verification::Taken;
    if (alike(before, readBack->state)) {
        qCWarning(lcHomeScreen) << "icon state written but the phone kept its old layout";
        return Verification::Ignored;
    }
    qCWarning(lcHomeScreen) << "icon state written but the phone shows another layout";
    return failed(deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("icon state check"),
                      QStringLiteral("the phone shows another layout")),
        Verification::Unconfirmed);
}

Result apply(const Change &change, const QString &udid, const CategoryMap &categories, const QLocale &locale,
    const std::optional<QString> &snapshotFolder, const Timing &timing)
{
    const auto current = readPhone(udid);
    if (!current)
        return { Outcome::Failed, {}, current.error() };
    const auto planned = plan(change, current->state, categories, locale, snapshotFolder, current->pageSize());
    // Returning ahead of the snapshot keeps a change that does nothing from adding an undo step.
    if (!planned)
        return { Outcome::Unchanged, {} };
    // An undo keeps no snapshot: it would become the newest, and the removal after the check would
    // take it instead of the one just restored.
    const bool undo = std::holds_alternative<Undo>(change);
    std::optional<QString> snapshotPath;
    if (!undo && snapshotFolder) {
        const QDateTime now = timing.now();
        // Without a kept layout the change could not be undone, so nothing is written.
        if (!takeSnapshot(current->state, *snapshotFolder, now))
            return { Outcome::Failed, {},
                deviceError(DeviceError::Kind::Failed, QStringLiteral("home screen snapshot"),
                    QStringLiteral("the layout before the change could not be kept")) };
        // Built from the same `now` that takeSnapshot() got; a second call of timing.now() could
        // name another file.
        snapshotPath = QDir(*snapshotFolder).filePath(snapshotFileName(now));
    }
    QString version = current->productVersion;
    DeviceError cause = deviceError(DeviceError::Kind::Failed, QStringLiteral("icon state"));
    switch (writeAndVerify(*planned, current->state, udid, timing, &version, &cause)) {
    case Verification::Taken:
        if (undo && snapshotFolder) {
            // Undo added no snapshot, so the first is still the one restored. With 3, 2, 1 kept,
            // one undo restores 3 and removes it, and the next restores 2.
            const QList<Snapshot> stack = snapshots(*snapshotFolder);
            if (!stack.isEmpty())
                QFile::remove(stack.first().path);
        }
        return { Outcome::Changed, {} };
    case Verification::Ignored:
        if (snapshotPath)
            QFile::remove(*snapshotPath);
        return { Outcome::NotSupported, version };
    case Verification::Failed:
        return { Outcome::Failed, {}, cause };
    case Verification::Unconfirmed:
        // The snapshot stays here, because the phone may show the new layout and undo must still
        // find the old one.
        return { Outcome::Failed, {}, cause, true };
    }
    return { Outcome::Failed, {}, cause };
}

SaveResult saveCurrentLayout(const QString &udid, const QString &name, const QString &folder, const Timing &timing)
{
    const auto current = readIconState(udid);
    if (!current)
        return current.error();
    if (auto saved = saveLayout(*current, name, folder, timing.now()))
        return std::move(*saved);
    return NotStored {};
}

DeviceResult<HomeScreenPreview> preview(const Change &change, const QString &udid, const CategoryMap &categories,
    const QLocale &locale, const std::optional<QString> &snapshotFolder, int iconLimit)
{
    // One session serves the whole preview, since icons are still fetched from it while both
    // pictures are made.
    auto session = SpringboardSession::start(udid);
    if (!session) {
        qCWarning(lcHomeScreen).noquote() << "preview unread:" << describe(session.error());
        return session.error();
    }
    auto state = treeOf(*session);
    if (!state) {
        qCWarning(lcHomeScreen).noquote() << "preview unread:" << describe(state.error());
        return state.error();
    }
    SpringboardSession &phone = *session;
    // The memo stands in front of the budget, and both are passed by reference, so the two
    // pictures share them: an icon present before and after is fetched once and counts once
    // towards iconLimit.
    SpringboardReader::IconBudget budget(iconLimit, [&phone](const QString &id) { return phone.iconPng(id); });
    SpringboardReader::IconMemo icons(std::ref(budget));
    const auto picture = [&](const IconState &tree) -> std::optional<HomeScreen> {
        const auto value = plistToFoundation(tree.get());
        if (!value || value->typeId() != QMetaType::QVariantList)
            return std::nullopt;
        return SpringboardReader::makeHomeScreen(value->toList(), phone.columns(), phone.rows(), std::ref(icons));
    };
    auto before = picture(*state);
    if (!before) {
        const DeviceError error = deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("home screen picture"),
            QStringLiteral("the icon state makes no home screen"));
        qCWarning(lcHomeScreen).noquote() << "preview unread:" << describe(error);
        return error;
    }
    HomeScreenPreview result { std::move(*before), std::nullopt };
    const int pageSize = phone.columns() * phone.rows();
    // A planned tree that makes no picture also leaves `after` empty; only a failing `before` is
    // an error.
    if (const auto planned = plan(change, *state, categories, locale, snapshotFolder, pageSize))
        result.after = picture(*planned);
    return result;
}

} // namespace Qivo::HomeScreenLayout
