// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/PhoneTools.h"

#include "App/AppState.h"
#include "App/ToolFileChooser.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"
#include "Tools/FontProfile.h"
#include "Tools/FramedScreenshot.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::MenuCardAnchor;

// Carries out one-shot phone actions from small, copyable values. The entry points copy the tool
// value and a snapshot into the closures they hand to the dialog, the file chooser or thenOn, so
// the object they were called on may be gone when those run. Rename, Wi-Fi sync and power commands
// go through AppState and come back as a DeviceCommandOutcome. Fonts and profile files share
// askForFiles, installWork and reportInstall and differ in their file step. The screenshot is
// captured, rendered on a worker, saved, copied to the clipboard and then reported.
PhoneTools::PhoneTools(AppState &state, ConnectedDevice device)
    : PhoneTools(state, std::move(device), state.menuCardPresenter())
{
}

// The device is held by value, so name and details stay as they were at construction, while state
// and presenter are QPointers that turn null when their objects are destroyed.
PhoneTools::PhoneTools(AppState &state, ConnectedDevice device, DesignSystem::MenuCardPresenter *presenter)
    : m_state(&state)
    , m_presenter(presenter)
    , m_device(std::move(device))
{
}

// Both halves are needed. The connection ID tells a replugged phone from the earlier connection,
// and the UDID test fails when no phone is connected or when the tool was made for a different
// phone.
bool PhoneTools::isCurrent(const AppState &state, const Snapshot &snapshot)
{
    const DeviceCoordinatorPort *coordinator = state.deviceCoordinator();
    if (coordinator->connectionID() != snapshot.connectionID)
        return false;
    // Held in a local so that the state outlives the device pointer taken from it on the next
    // line.
    const DeviceState deviceState = coordinator->state();
    const ConnectedDevice *device = connectedDevice(deviceState);
    return device && device->info.udid == snapshot.udid;
}

PhoneTools::Snapshot PhoneTools::snapshot() const
{
    // The UDID comes from the stored device but the connection ID is read now. A tool made from an
    // outdated device therefore gets the present connection ID, and only the UDID comparison in
    // isCurrent() stops it.
    return { m_device.info.udid, m_state ? m_state->deviceCoordinator()->connectionID() : QUuid() };
}

namespace {

// Every dialog of the tools: role normal, centred, and empty handlers
// wherever an action has none.
ActionInterceptRequest toolDialog(const QString &title, const QString &message)
{
    ActionInterceptRequest request;
    request.title = title;
    request.message = message;
    // Plain reports keep this single button and set no primary title; rename and the power
    // question replace it with Cancel.
    request.secondaryTitle = localized(u"common.close");
    request.isPrimaryEnabled = [] { return true; };
    request.onConfirm = [] {};
    request.onCancel = [] {};
    request.onText = [](const QString &) {};
    request.onPassword = [](const QString &) {};
    return request;
}

} // namespace

void PhoneTools::report(const QString &title, const QString &message) const
{
    // Tested at the moment of reporting, because the presenter may have been destroyed while a
    // device command was running; the message is then dropped.
    if (m_presenter)
        m_presenter->presentDialog(toolDialog(title, message));
}

void PhoneTools::reportWithAction(
    const QString &title, const QString &message, const QString &actionTitle, std::function<void()> action) const
{
    if (!m_presenter)
        return;
    ActionInterceptRequest request = toolDialog(title, message);
    request.primaryTitle = actionTitle;
    // The action runs only when the user presses the primary button; closing the dialog leaves the
    // empty cancel handler to run.
    request.onConfirm = std::move(action);
    m_presenter->presentDialog(std::move(request));
}

// ---- rename, Wi-Fi sync, restart and shut down ------------------------------

void PhoneTools::rename(const QRectF &anchor)
{
    // The new name can only come from the dialog, so without a presenter there is nothing to do.
    if (!m_state || !m_presenter)
        return;
    const Snapshot taken = snapshot();
    // Captured by value below: the dialog stays open after this call returns, and a captured
    // `this` could dangle.
    const PhoneTools tools = *this;
    ActionInterceptRequest request = toolDialog(localized(u"device.renameTitle"), localized(u"device.renameMessage"));
    request.textPrompt = localized(u"device.renamePrompt");
    request.initialText = m_device.info.name;
    request.primaryTitle = localized(u"device.renameAction");
    request.secondaryTitle = localized(u"common.cancel");
    // The dialog hands over the name trimmed, and only when it is neither
    // empty nor the current one.
    request.onText = [tools, taken](const QString &name) {
        // The dialog may have been open for a long time, so the state and the connection are
        // tested again before anything is sent.
        AppState *state = tools.m_state;
        // An empty name would leave the phone nameless.
        if (!state || name.isEmpty() || !isCurrent(*state, taken))
            return;
        thenOn(state->renameDevice(taken.udid, taken.connectionID, name), state,
            [tools, taken](const DeviceCommandOutcome &outcome) {
                // Read through the QPointer again instead of capturing the raw pointer from the
                // outer closure, which could be stale by the time the command ends.
                AppState *state = tools.m_state;
                if (!state || !isCurrent(*state, taken))
                    return;
                switch (outcome.kind) {
                case DeviceCommandOutcome::Kind::NotSent:
                    return tools.report(localized(u"device.busyTitle"), localized(u"device.busy"));
                case DeviceCommandOutcome::Kind::Done:
                    // Success gets no dialog. The coordinator is asked to refresh instead, since
                    // this tool changes nothing but its own closures and m_device keeps the old
                    // name.
                    state->deviceCoordinator()->refreshNow();
                    return;
                case DeviceCommandOutcome::Kind::Failed:
                    // The error is dereferenced without a test, so whatever produces a Failed
                    // outcome must also fill in its error.
                    return tools.report(localized(u"device.renameFailedTitle"),
                        causeText(localized(u"device.renameFailed"), *outcome.error));
                }
            });
    };
    // Left empty, this centres the dialog. QRectF::isNull() looks at the size only, so a rectangle
    // at (40, 20) with width and height 0 is centred as well.
    std::optional<MenuCardAnchor> at;
    if (!anchor.isNull())
        at = MenuCardAnchor::control(anchor);
    m_presenter->presentDialog(std::move(request), at);
}

void PhoneTools::enableWifiSync(bool enabled)
{
    AppState *state = m_state;
    if (!state)
        return;
    const Snapshot taken = snapshot();
    const PhoneTools tools = *this;
    // No question comes first here, so this is the one check before sending. It catches a call
    // made with a device that has since been unplugged or replaced.
    if (!isCurrent(*state, taken))
        return;
    thenOn(state->setWifiSync(taken.udid, taken.connectionID, enabled), state,
        [tools, taken, enabled](const DeviceCommandOutcome &outcome) {
            AppState *state = tools.m_state;
            if (!state || !isCurrent(*state, taken))
                return;
            switch (outcome.kind) {
            case DeviceCommandOutcome::Kind::NotSent:
                return tools.report(localized(u"device.busyTitle"), localized(u"device.busy"));
            case DeviceCommandOutcome::Kind::Failed:
                return tools.report(
                    localized(u"device.wifiFailedTitle"), causeText(localized(u"device.wifiFailed"), *outcome.error));
            // The other two cases return, so everything after the switch runs for a successful
            // command only.
            case DeviceCommandOutcome::Kind::Done:
                break;
            }
            state->deviceCoordinator()->refreshNow();
            // Turning it off needs no word; the refresh may already have
            // seen another phone.
            if (enabled && isCurrent(*state, taken))
                tools.report(localized(u"device.wifiOnTitle"), localized(u"device.wifiOn"));
        });
}

void PhoneTools::confirmPowerAction(bool shutDown)
{
    // Busy is tested when the question is asked, not again on confirmation; an operation that
    // starts in between shows up as a NotSent outcome.
    if (!m_state || m_state->isBusy() || !m_presenter)
        return;
    const Snapshot taken = snapshot();
    const PhoneTools tools = *this;
    // Copied out for the title, so the question names the phone the tool was made for.
    const QString name = m_device.info.name;
    ActionInterceptRequest request = shutDown
        ? toolDialog(localized(u"device.shutDownTitle", name), localized(u"device.shutDownMessage"))
        : toolDialog(localized(u"device.restartTitle", name), localized(u"device.restartMessage"));
    request.primaryTitle = shutDown ? localized(u"device.shutDown") : localized(u"device.restart");
    request.secondaryTitle = localized(u"common.cancel");
    // The same flag picks the wording above and the command here, so the action confirmed is the
    // action sent.
    request.onConfirm = [tools, taken, shutDown] {
        AppState *state = tools.m_state;
        if (!state || !isCurrent(*state, taken))
            return;
        thenOn(state->restartOrShutDown(shutDown, taken.udid, taken.connectionID), state,
            [tools, taken](const DeviceCommandOutcome &outcome) {
                AppState *state = tools.m_state;
                // Not sent (another operation began since the question), or
                // sent: the phone going away says the rest.
                if (!state || outcome.kind != DeviceCommandOutcome::Kind::Failed || !isCurrent(*state, taken))
                    return;
                tools.report(
                    localized(u"device.powerFailedTitle"), causeText(localized(u"device.powerFailed"), *outcome.error));
            });
    };
    m_presenter->presentDialog(std::move(request));
}

// ---- the framed screenshot ------------------------------------------------

void PhoneTools::screenshot()
{
    // A presenter is not required: without one the picture is still saved and copied, only the
    // reports are lost.
    AppState *state = m_state;
    if (!state)
        return;
    const Snapshot taken = snapshot();
    const PhoneTools tools = *this;
    // One copy serves the frame drawing and the file name, so both describe the phone as it was
    // when the tool was made.
    const DeviceInfo info = m_device.info;
    // From here on, each path that still has a state must call finish(), or the application would
    // go on showing a capture in progress.
    state->setCapturingScreen(true);
    const auto finish = [tools] {
        if (tools.m_state)
            tools.m_state->setCapturingScreen(false);
    };
    // Shared by a failed rendering and a failed save, which give the user the same message.
    const auto saveFailed
        = [tools] { tools.report(localized(u"screenshot.failedTitle"), localized(u"screenshot.saveFailed")); };
    thenOn(state->toolServices().captureScreen(info.name), state,
        [tools, taken, info, finish, saveFailed](const DeviceResult<QImage> &captured) {
            // With the state gone there is no capturing flag left to clear, so this return skips
            // finish().
            AppState *state = tools.m_state;
            if (!state)
                return;
            // Ends without a message, but the flag still has to be cleared.
            if (!isCurrent(*state, taken))
                return finish();
            if (!captured) {
                // The screen service is a developer service: a phone refuses
                // to start it while its developer disk image is not mounted,
                // whatever the lock or the cable.
                const bool noImage = captured.error().kind == DeviceError::Kind::ServiceUnavailable;
                tools.report(localized(u"screenshot.failedTitle"),
                    localized(noImage ? u"screenshot.noDeveloperImage" : u"screenshot.noScreen"));
                return finish();
            }
            // Drawing a phone at three pixels a point and encoding it takes
            // longer than a frame: off the main thread.
            thenOn(Workers::shortJob([info, image = *captured] { return FramedScreenshot::render(info, image); }),
                state, [tools, info, finish, saveFailed](const std::optional<QByteArray> &png) {
                    // Only the state is tested after rendering. The image is complete by now, so
                    // the picture is saved even if the phone has been unplugged meanwhile.
                    AppState *state = tools.m_state;
                    if (!state)
                        return;
                    if (!png) {
                        saveFailed();
                        return finish();
                    }
                    const ToolServices &services = state->toolServices();
                    // Folder and time come from the services rather than from direct system calls,
                    // so whoever fills in ToolServices decides both.
                    const std::optional<QString> path
                        = FramedScreenshot::save(*png, services.desktopFolder(), info.name, services.now());
                    if (!path) {
                        saveFailed();
                        return finish();
                    }
                    // Copied only after the save has worked, so a failed screenshot leaves the
                    // clipboard as it was.
                    services.copyPng(*png);
                    // The function is copied out because the dialog's button may be pressed after
                    // the state, and the services with it, have gone.
                    const auto reveal = services.reveal;
                    tools.reportWithAction(localized(u"screenshot.savedTitle"), localized(u"screenshot.saved"),
                        localized(u"settings.reveal"), [reveal, file = *path] { reveal(file); });
                    finish();
                });
        });
}

// ---- fonts and profile files -----------------------------------------------

std::optional<QByteArray> PhoneTools::loadProfileData(const QString &path)
{
    // Refuses an oversized file before opening it. A missing file has size 0 here and is caught by
    // open() below.
    if (QFileInfo(path).size() > ProfileManager::maximumProfileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The size may have changed since the check above. Capping the read at one byte over the limit
    // keeps a file that has grown from being loaded whole.
    const QByteArray bytes = file.read(ProfileManager::maximumProfileBytes + 1);
    if (file.error() != QFileDevice::NoError || !ProfileManager::readProfileFile(bytes))
        return std::nullopt;
    // The parse result serves only as a test. The bytes go back as read, so a signed profile keeps
    // its signature on the way to the phone.
    return bytes;
}

namespace {

using Outcome = ProfileInstallOutcome;

// The phone's state where its service said what kept the profile out, the
// general advice otherwise.
QString unreachableText(const std::optional<DeviceError> &error)
{
    return error ? causeText(localized(u"fonts.unreachable"), *error) : localized(u"fonts.unreachable");
}

// Sends the profile from a worker and comes back with its outcome.
QFuture<Outcome> sendProfile(AppState *state, const QString &udid, const QByteArray &profile)
{
    // The function is copied on the calling thread, so the worker never touches AppState and can
    // finish even if the state is destroyed.
    const auto install = state->toolServices().installProfile;
    return Workers::shortJob([install, udid, profile] { return Outcome::from(install(udid, profile)); });
}

// The work step of both tools: the file step off the main thread, then the
// phone check, then the install request.
template <typename FileStep>
std::function<QFuture<Outcome>()> installWork(QPointer<AppState> state, PhoneTools::Snapshot taken, FileStep fileStep)
{
    // Nothing runs until the returned function is called; runProfileInstall() receives it as work
    // still to be started.
    return [state, taken, fileStep]() -> QFuture<Outcome> {
        // Shared because QPromise can only be moved, while several copies of `deliver` have to
        // reach the same promise.
        auto promise = std::make_shared<QPromise<Outcome>>();
        promise->start();
        QFuture<Outcome> result = promise->future();
        // Each route through the work ends in one call of this. The finish() matters as much as
        // the result, since the future is not complete without it.
        const auto deliver = [promise](const Outcome &outcome) {
            promise->addResult(outcome);
            promise->finish();
        };
        thenOn(Workers::longJob(fileStep), state.data(),
            [state, taken, deliver](const std::variant<QByteArray, Outcome> &read) {
                // NoProfile merely completes the future here. reportInstall() makes the same check
                // on state and phone and returns before showing it.
                if (!state || !PhoneTools::isCurrent(*state, taken))
                    return deliver({ Outcome::Kind::NoProfile, std::nullopt, std::nullopt });
                // The file step failed and brought its own outcome, so nothing is sent to the
                // phone.
                if (const auto *outcome = std::get_if<Outcome>(&read))
                    return deliver(*outcome);
                thenOn(sendProfile(state, taken.udid, std::get<QByteArray>(read)), state.data(),
                    [deliver](const Outcome &outcome) { deliver(outcome); })
                    .onCanceled([deliver] {
                        // A cancelled send still yields an ordinary outcome. With no error
                        // attached, reportInstall() shows the general advice for an unreachable
                        // phone.
                        deliver({ Outcome::Kind::Unreachable, std::nullopt, std::nullopt });
                    });
            })
            .onCanceled([deliver] {
                // Covers a cancelled file step, before any profile existed to send.
                deliver({ Outcome::Kind::NoProfile, std::nullopt, std::nullopt });
            });
        return result;
    };
}

} // namespace

void PhoneTools::installFonts()
{
    askForFiles(localized(u"fonts.panelMessage"), localized(u"fonts.panelPrompt"),
        localized(u"fonts.fileFilter") + QStringLiteral(" (*.ttf *.otf *.ttc *.otc)"), true,
        [](const PhoneTools &tools, const Snapshot &taken, const QStringList &paths) {
            // All chosen files go on as one list, since the font step builds a single profile from
            // them.
            tools.runFontInstall(taken, paths);
        });
}

// The window's one file chooser; the choice runs only while the phone the
// tool was opened for is still the current one.
void PhoneTools::askForFiles(const QString &title, const QString &acceptLabel, const QString &nameFilter,
    bool allowsMultiple, std::function<void(const PhoneTools &, const Snapshot &, const QStringList &)> run)
{
    AppState *state = m_state;
    if (!state)
        return;
    // Taken before the chooser opens, so a phone replugged while the user is browsing no longer
    // matches and the choice is dropped.
    const Snapshot taken = snapshot();
    const PhoneTools tools = *this;
    ToolFileChooser::Request request;
    request.title = title;
    request.acceptLabel = acceptLabel;
    request.nameFilters = { nameFilter };
    request.allowsMultiple = allowsMultiple;
    request.onChosen = [tools, taken, run = std::move(run)](const QStringList &paths) {
        if (tools.m_state && isCurrent(*tools.m_state, taken))
            run(tools, taken, paths);
    };
    state->fileChooser()->ask(std::move(request));
}

void PhoneTools::runFontInstall(const Snapshot &taken, const QStringList &paths) const
{
    // Not tested for null: the chooser callback in askForFiles() tests the state directly before
    // it calls this method. A new caller must do the same.
    AppState *state = m_state;
    // Runs on a worker, so it captures the paths by value and neither the tool nor the state.
    const auto fileStep = [paths]() -> std::variant<QByteArray, Outcome> {
        FontProfile::Built built = FontProfile::makeFontProfile(paths);
        if (const auto *profile = std::get_if<QByteArray>(&built))
            return *profile;
        // TooLarge keeps its own message; any other build failure is reported as no usable fonts.
        return Outcome { std::get<FontProfile::Failure>(built) == FontProfile::Failure::TooLarge
                ? Outcome::Kind::TooLarge
                : Outcome::Kind::NoProfile,
            std::nullopt, std::nullopt };
    };
    const PhoneTools tools = *this;
    thenOn(state->runProfileInstall(taken.udid, taken.connectionID, installWork(state, taken, fileStep)), state,
        [tools, taken](const Outcome &outcome) { tools.reportInstall(InstallTool::Fonts, taken, outcome); });
}

void PhoneTools::addProfile()
{
    askForFiles(localized(u"profiles.panelMessage"), localized(u"profiles.panelPrompt"),
        localized(u"profiles.fileFilter") + QStringLiteral(" (*.mobileconfig)"), false,
        [](const PhoneTools &tools, const Snapshot &taken, const QStringList &paths) {
            // Needs a non-empty list, as first() on an empty one is invalid; the chooser must not
            // report a choice without a path.
            tools.runProfileFileInstall(taken, paths.first());
        });
}

void PhoneTools::runProfileFileInstall(const Snapshot &taken, const QString &path) const
{
    AppState *state = m_state;
    const auto fileStep = [path]() -> std::variant<QByteArray, Outcome> {
        // Tested here as well because loadProfileData() returns none for every failure. A file of
        // exactly maximumProfileBytes goes on, while one byte more is reported as too large
        // instead of as not a profile.
        if (QFileInfo(path).size() > ProfileManager::maximumProfileBytes)
            return Outcome { Outcome::Kind::TooLarge, std::nullopt, std::nullopt };
        if (std::optional<QByteArray> bytes = loadProfileData(path))
            return *std::move(bytes);
        // An unreadable file and one that is not a profile end in the same outcome.
        return Outcome { Outcome::Kind::NoProfile, std::nullopt, std::nullopt };
    };
    const PhoneTools tools = *this;
    thenOn(state->runProfileInstall(taken.udid, taken.connectionID, installWork(state, taken, fileStep)), state,
        [tools, taken](const Outcome &outcome) { tools.reportInstall(InstallTool::ProfileFile, taken, outcome); });
}

void PhoneTools::reportInstall(InstallTool tool, const Snapshot &taken, const ProfileInstallOutcome &outcome) const
{
    // The last check of the chain, which also silences outcomes that installWork() delivered only
    // to complete its future.
    if (!m_state || !isCurrent(*m_state, taken))
        return;
    const bool fonts = tool == InstallTool::Fonts;
    const QString failed = fonts ? localized(u"fonts.failedTitle") : localized(u"profiles.failedTitle");
    switch (outcome.kind) {
    // The work was never run, so the message speaks of a busy application and not of the file.
    case Outcome::Kind::NotStarted:
        return report(failed, localized(u"profiles.addBusy"));
    case Outcome::Kind::NoProfile:
        return report(failed, fonts ? localized(u"fonts.noFonts") : localized(u"profiles.notProfile"));
    case Outcome::Kind::TooLarge:
        return report(failed, fonts ? localized(u"fonts.tooLarge") : localized(u"profiles.tooLarge"));
    case Outcome::Kind::Unreachable:
        return report(failed, unreachableText(outcome.error));
    case Outcome::Kind::NoAnswer:
        // Has a title of its own rather than the failure title, because a missing answer does not
        // say whether the phone took the profile.
        return report(localized(u"profiles.noAnswerTitle"),
            fonts ? localized(u"fonts.noAnswer") : localized(u"profiles.noAnswer"));
    // The profile has been handed over and the rest happens on the phone, so the text says sent,
    // not installed.
    case Outcome::Kind::WaitingOnPhone:
        return fonts ? report(localized(u"fonts.sentTitle"), localized(u"fonts.sent"))
                     : report(localized(u"profiles.sentTitle"), localized(u"profiles.sent"));
    case Outcome::Kind::Refused:
        // The phone's reason is optional; without one the plain refusal text is used.
        if (outcome.reason)
            return report(failed,
                fonts ? localized(u"fonts.refused", *outcome.reason) : localized(u"profiles.refused", *outcome.reason));
        return report(failed, fonts ? localized(u"fonts.refusedPlain") : localized(u"profiles.refusedPlain"));
    }
}

} // namespace Qivo
