// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaPageState.h"

#include "DesignSystem/ActionIntercept.h"
#include "Media/Pages/MediaPageRules.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

using namespace MediaPages;

// Turns the facts bound in by the view into what the page shows, and into signals that ask others
// to act. Setters store a value and emit inputsChanged, which makes bindings read the getters
// again; the getters compute their answer on each call through the MediaPages rules. The same
// signal drives refreshNotice, which keeps one notice form in step with the overlay. Activation,
// scan and viewer signals fire on changes of value, after the new value is stored.
MediaPageState::MediaPageState(QObject *parent)
    : QObject(parent)
    , m_albumMenu(new MediaAlbumMenu(this))
    , m_filterMenu(new MediaFilterMenu(this))
{
    // Properties without a WRITE function emit inputsChanged from their generated setters, so this
    // one connection covers them too. Connected first, it runs before slots added later, which
    // then find noticeForm up to date.
    connect(this, &MediaPageState::inputsChanged, this, &MediaPageState::refreshNotice);
    connect(m_albumMenu, &MediaAlbumMenu::albumChosen, this, &MediaPageState::albumChosen);
    connect(m_filterMenu, &MediaFilterMenu::allTypesChosen, this, &MediaPageState::allTypesChosen);
    connect(m_filterMenu, &MediaFilterMenu::typeChosen, this, &MediaPageState::typeChosen);
    connect(m_filterMenu, &MediaFilterMenu::unexportedToggled, this, &MediaPageState::unexportedToggled);
    connect(m_filterMenu, &MediaFilterMenu::sortChosen, this, &MediaPageState::sortChosen);
}

namespace {

// The overlays that get a form built here. The viewer, the comparison and the preparing preview
// get none.
bool isNotice(MediaPageState::Overlay shown)
{
    using Overlay = MediaPageState::Overlay;
    return shown == Overlay::PreviewFailed || shown == Overlay::ExportFailed || shown == Overlay::DeleteFailed
        || shown == Overlay::ListingFailed;
}

} // namespace

// Runs on each input change but replaces the form only when the overlay or its message differs, so
// an unrelated change leaves an open notice in place.
void MediaPageState::refreshNotice()
{
    const Overlay shown = overlay();
    const bool notice = isNotice(shown);
    const QString message = overlayMessage();
    // The message counts too: a second export failure with another text keeps the overlay but
    // needs a new form.
    if (notice && m_notice && shown == m_noticeOverlay && message == m_noticeMessage)
        return;
    if (!notice && !m_notice)
        return;
    // This can run inside the form's own close callback, by way of closeNotice and inputsChanged,
    // so the form must outlive the current call.
    if (m_notice)
        m_notice->deleteLater();
    m_notice = nullptr;
    m_noticeOverlay = shown;
    m_noticeMessage = message;
    if (notice) {
        auto request = std::make_shared<DesignSystem::ActionInterceptRequest>();
        request->title
            = shown == Overlay::PreviewFailed ? localized(u"media.previewFailed") : localized(u"media.libraryTitle");
        request->message = message;
        request->secondaryTitle = localized(u"common.close");
        request->isPrimaryEnabled = [] { return true; };
        request->onConfirm = [] {};
        request->onCancel = [] {};
        QPointer<MediaPageState> self(this);
        // The form is a child of this object. Its close callback keeps the overlay it was built
        // for, even if another one holds by then.
        m_notice = new DesignSystem::ActionInterceptForm(
            request,
            [self, shown] {
                if (self)
                    self->closeNotice(shown);
            },
            [](std::function<void()> answer, std::function<void()>) { answer(); }, this);
    }
    Q_EMIT noticeChanged();
}

void MediaPageState::dismissNotice()
{
    const Overlay shown = overlay();
    if (isNotice(shown))
        closeNotice(shown);
}

// The failed phases are only bound in here, so closing one just reports it, and the form stays
// until the phase changes. The listing notice has its own flag, and setting it lets overlay() drop
// that layer.
void MediaPageState::closeNotice(Overlay shown)
{
    if (shown != Overlay::ListingFailed) {
        Q_EMIT noticeDismissed(shown);
        return;
    }
    m_listingNoticeClosed = true;
    Q_EMIT inputsChanged();
}

void MediaPageState::setListingFailed(bool failed)
{
    if (failed == m_listingFailed)
        return;
    m_listingFailed = failed;
    // Must come before the signal, since refreshNotice reads the flag while it is emitted.
    if (!failed)
        m_listingNoticeClosed = false;
    Q_EMIT inputsChanged();
}

void MediaPageState::setConnected(bool connected)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    Q_EMIT inputsChanged();
    // The phone's two facts arrive in either order. Connected with an empty UDID does nothing yet;
    // setUdid("A") then activates "A". The other way round, this call does it.
    activateIfNeeded();
}

void MediaPageState::setCatalogueCount(int count)
{
    if (count == m_catalogueCount)
        return;
    m_catalogueCount = count;
    Q_EMIT inputsChanged();
}

void MediaPageState::setUdid(const QString &udid)
{
    if (udid == m_udid)
        return;
    m_udid = udid;
    Q_EMIT inputsChanged();
    activateIfNeeded();
}

void MediaPageState::setAccessRestricted(bool restricted)
{
    if (restricted == m_accessRestricted)
        return;
    m_accessRestricted = restricted;
    Q_EMIT inputsChanged();
    // Only while the state screen shows: an opened phone is scanned without a click.
    if (!restricted && !m_scanning && content() == Content::StateScreen)
        Q_EMIT scanRequested();
}

void MediaPageState::setViewerItemMissing(bool missing)
{
    if (missing == m_viewerItemMissing)
        return;
    m_viewerItemMissing = missing;
    Q_EMIT inputsChanged();
    // Only the change to missing is reported; the item's return is silent.
    if (missing)
        Q_EMIT viewerVanished();
}

void MediaPageState::appeared()
{
    m_appeared = true;
    // Forgetting the key makes each appearance activate the connected phone again, even the same
    // one. It also undoes a key stored before the page first appeared.
    m_activatedKey.clear();
    activateIfNeeded();
}

void MediaPageState::activateIfNeeded()
{
    // Keyed by the connected phone's UDID: a new phone, or the same one after
    // a disconnection, activates again; nothing else does.
    const QString key = m_connected ? m_udid : QString();
    if (key == m_activatedKey)
        return;
    // Stored even when nothing is emitted. A disconnection stores the empty key, so "A", unplugged
    // and plugged in again, differs from it and activates once more.
    m_activatedKey = key;
    if (m_appeared && m_connected && !key.isEmpty())
        Q_EMIT activationRequested(key);
}

MediaPageState::Content MediaPageState::content() const
{
    switch (pageContent(m_connected, m_wireless, m_catalogueCount == 0)) {
    case PageContent::Offline:
        return Content::Offline;
    case PageContent::NeedsCable:
        return Content::NeedsCable;
    case PageContent::StateScreen:
        return Content::StateScreen;
    case PageContent::Working:
        return Content::Working;
    }
    return Content::Offline;
}

MediaPages::StatusScreen MediaPageState::screen() const
{
    // Filled by position, in the order of ScannerFacts. All six are bools, so a swapped pair would
    // still compile.
    return stateScreen(
        { m_catalogueCount == 0, m_accessRestricted, m_scanning, m_hasOpenSession, m_catalogComplete, m_listingFailed },
        m_phase.isRunning());
}

QString MediaPageState::stateTitle() const
{
    // Offline and Working also fall through to the state screen's title, so the value means
    // something only together with content().
    if (content() == Content::NeedsCable)
        return localized(u"media.needsCable");
    return localized(screen().titleKey);
}

bool MediaPageState::stateSpinner() const
{
    return content() == Content::StateScreen && screen().showsSpinner;
}

bool MediaPageState::stateRetry() const
{
    return content() == Content::StateScreen && screen().offersRetry;
}

MediaPageState::Overlay MediaPageState::overlay() const
{
    // A listing failure counts as an overlay only over the working page and until its notice is
    // closed.
    const bool tellsListing = m_listingFailed && !m_listingNoticeClosed && content() == Content::Working;
    // Also filled by position, in the order of OverlayFacts.
    switch (overlayLayer({ m_viewerItemExists, m_previewPhase, m_hasComparison, m_phase, m_hasExportResult,
        m_deletePhase, tellsListing })) {
    case OverlayLayer::None:
        return Overlay::None;
    case OverlayLayer::Viewer:
        return Overlay::Viewer;
    case OverlayLayer::PreviewPreparing:
        return Overlay::PreviewPreparing;
    case OverlayLayer::PreviewFailed:
        return Overlay::PreviewFailed;
    case OverlayLayer::Compare:
        return Overlay::Compare;
    case OverlayLayer::ExportFailed:
        return Overlay::ExportFailed;
    case OverlayLayer::DeleteFailed:
        return Overlay::DeleteFailed;
    case OverlayLayer::ListingFailed:
        return Overlay::ListingFailed;
    }
    return Overlay::None;
}

QString MediaPageState::overlayMessage() const
{
    switch (overlay()) {
    case Overlay::PreviewFailed:
        return m_previewPhase.message();
    case Overlay::ExportFailed:
        return m_phase.message();
    case Overlay::DeleteFailed:
        return m_deletePhase.message();
    case Overlay::ListingFailed:
        return localized(u"media.unreadableTitle");
    default:
        return {};
    }
}

MediaPageState::HeaderButton MediaPageState::duplicatesButton() const
{
    // The qualifier is needed: inside the class, the plain name finds this method and not the
    // rule.
    switch (MediaPages::duplicatesButton(m_duplicateRunning, m_hasGroups)) {
    case DuplicatesButton::None:
        return HeaderButton::None;
    case DuplicatesButton::Cancel:
        return HeaderButton::Cancel;
    case DuplicatesButton::Rescan:
        return HeaderButton::Rescan;
    }
    return HeaderButton::None;
}

bool MediaPageState::selectionMode() const
{
    // A running export keeps the mode on even with nothing selected.
    return m_isSelecting || m_selectedCount > 0 || m_phase.isRunning();
}

} // namespace Qivo

#include "moc_MediaPageState.cpp"
