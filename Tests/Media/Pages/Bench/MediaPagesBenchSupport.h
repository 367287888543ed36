// SPDX-License-Identifier: GPL-3.0-or-later
// The measuring the media pages' benchmark builds on: memory and CPU
// readings, the libraries and photos it shows, the frame clock, and a page
// at rest.
#pragma once

#include "../FakeMediaModel.h"

#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/Pages/DecodedPhoto.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Text/Localizer.h"
#include "Platform/Time/Clock.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/Harness.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <ctime>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace MediaPagesBench {

using namespace Qivo;

extern std::atomic<int> guiDecodes;

extern std::atomic<int> allDecodes;

extern QThread *guiThread;

double peakMiB();

// Starts the process's peak resident size again from its current size.
void resetPeak();

double currentMiB();
// One field of the process's status in MiB, such as "RssAnon:" (the heap,
// stacks and other private memory) or "RssFile:" (mapped files: the
// libraries' code as far as it was run).
double residentMiB(const char *field);
// The process's anonymous resident memory by where it lies, in MiB.
struct ResidentKinds
{
    double mainHeap = 0;
    double arenas = 0; // the other threads' heaps
    double stacks = 0;
    double otherAnonymous = 0; // large blocks, the script engine's pages
    double other = 0;
};
ResidentKinds residentKinds();

QByteArray thumbnailBytes(int i, QSize size);

QList<MediaItem> library(int n);

double percentile(QList<double> values, double p);

// Stamps one frame's phases as the render loop reaches them: the window's
// update request starts the frame (its events and polish run from there),
// then the scene graph's sync, its drawing and the swap. The threaded loop
// stamps sync, drawing and swap on its render thread.
class FrameClock : public QObject
{
public:
    enum Stamp { Requested, Polished, SyncStarts, Synced, Rendered, Swapped, StampCount };
    struct Phases
    {
        double scrollMs = 0;
        double polishMs = 0; // the update request's events, polish, animations
        double waitMs = 0; // handing the frame to the render thread
        double syncMs = 0;
        double renderMs = 0;
        double swapMs = 0;
        double totalMs() const { return scrollMs + polishMs + waitMs + syncMs + renderMs + swapMs; }
    };

    FrameClock() { m_clock.start(); }
    void start()
    {
        for (auto &stamp : m_stamps)
            stamp = -1;
    }
    void stamp(Stamp which)
    {
        // The first of each in a frame: a second update request while the
        // frame is drawn belongs to the next one.
        qint64 unset = -1;
        m_stamps[which].compare_exchange_strong(unset, m_clock.nsecsElapsed());
    }
    bool swapped() const { return m_stamps[Swapped] >= 0; }
    Phases phases() const
    {
        const auto between = [this](Stamp from, Stamp to) {
            const qint64 a = m_stamps[from];
            const qint64 b = m_stamps[to];
            return a >= 0 && b >= a ? (b - a) / 1e6 : 0.0;
        };
        Phases phases;
        phases.polishMs = between(Requested, Polished);
        phases.waitMs = between(Polished, SyncStarts);
        phases.syncMs = between(SyncStarts, Synced);
        phases.renderMs = between(Synced, Rendered);
        phases.swapMs = between(Rendered, Swapped);
        return phases;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            stamp(Requested);
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer m_clock;
    std::array<std::atomic<qint64>, StampCount> m_stamps {};
};

// Each phase's p50 and p99, and its share of the frames' time over all
// frames and over those that miss 16.7 ms.
void printPhases(const QList<FrameClock::Phases> &frames);

double processCpuSeconds();

double threadCpuSeconds();

// What a window costs while nothing moves: the frames it draws and the CPU
// of the whole process (every thread: the GUI's, the renderer's, the
// decoders') over `seconds` of running the event loop as the application
// does, with the first frame drawn after `from` (ms on the same clock).
struct Rest
{
    int frames = 0;
    int framesAfter2s = 0; // past the two seconds a grid has to come to rest
    double cpuShare = 0; // of one core
    double lastFrameMs = -1; // after the start; -1 when none was drawn
    int arrivals = 0; // thumbnails that reached (or left) the page meanwhile
    QStringList changes; // with QIVO_BENCH_TRACE_REST: what the frames changed, most first
};

// Which items changed between one frame and the next, and in what: the
// frames a page draws at rest are someone's doing, and the item whose
// geometry or opacity keeps changing names it.
class ChangeTrace
{
public:
    explicit ChangeTrace(QQuickWindow &window)
        : m_window(window)
    {
        // Before the sync, on the GUI thread with the basic loop: the
        // animations and bindings of the frame have run.
        m_connection = QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window, [this] { compare(); }, Qt::DirectConnection);
        snapshot(m_last);
    }
    ~ChangeTrace() { QObject::disconnect(m_connection); }
    ChangeTrace(const ChangeTrace &) = delete;
    ChangeTrace &operator=(const ChangeTrace &) = delete;

    // The most frequent changes, "count× item.property", most first.
    QStringList top(int n) const
    {
        QList<std::pair<int, QString>> counted;
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
            counted.append({ it.value(), it.key() });
        std::sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList lines;
        for (qsizetype i = 0; i < std::min<qsizetype>(n, counted.size()); ++i)
            lines.append(QStringLiteral("%1x %2").arg(counted[i].first).arg(counted[i].second));
        return lines;
    }

private:
    struct State
    {
        QRectF geometry;
        qreal opacity = 1;
        bool visible = true;
    };
    static QString describe(QQuickItem *item)
    {
        QStringList chain;
        for (QQuickItem *node = item; node && chain.size() < 4; node = node->parentItem()) {
            QString name = QString::fromLatin1(node->metaObject()->className()).section(u'_', 0, 0);
            if (!node->objectName().isEmpty())
                name += u'"' + node->objectName() + u'"';
            chain.append(name);
        }
        return chain.join(QStringLiteral(" < "));
    }
    void snapshot(QHash<QQuickItem *, State> &into) const
    {
        into.clear();
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            into.insert(node, { QRectF(node->position(), node->size()), node->opacity(), node->isVisible() });
            for (QQuickItem *child : node->childItems())
                walk(child);
        };
        walk(m_window.contentItem());
    }
    void compare()
    {
        QHash<QQuickItem *, State> now;
        snapshot(now);
        for (auto it = now.begin(); it != now.end(); ++it) {
            const auto was = m_last.constFind(it.key());
            if (was == m_last.constEnd())
                continue;
            const State &a = *was;
            const State &b = it.value();
            const std::pair<bool, const char *> changes[] = { { a.geometry.x() != b.geometry.x(), "x" },
                { a.geometry.y() != b.geometry.y(), "y" }, { a.geometry.width() != b.geometry.width(), "width" },
                { a.geometry.height() != b.geometry.height(), "height" }, { a.opacity != b.opacity, "opacity" },
                { a.visible != b.visible, "visible" } };
            for (const auto &[changed, property] : changes)
                if (changed)
                    ++m_counts[describe(it.key()) + u'.' + QLatin1String(property)];
        }
        m_last = std::move(now);
    }

    QQuickWindow &m_window;
    QMetaObject::Connection m_connection;
    QHash<QQuickItem *, State> m_last;
    QHash<QString, int> m_counts;
};

// `arrived` counts the thumbnails that have reached or left the page so far.
Rest measureRest(QQuickWindow &window, double seconds, const std::function<int()> &arrived);

double restSeconds();

void printRest(const char *what, const Rest &idle, const Rest &after, double seconds);

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int ms);

// The heap's bytes in use: what the process asked of malloc and still holds,
// without the pages the allocator keeps after a free.
double heapMiB();

// One wheel notch down at the middle of the list, as a mouse wheel sends it.
void wheelStep(QQuickWindow &window, QQuickItem *list, quint64 timestamp);

// The pointer comes to rest over the middle of the rows, as the hand that
// turns the wheel leaves it: the window then re-reads the hover under it
// as the rows move. With no pointer ever seen, a cell's hover (and the
// tooltip it opens under the pointer, which takes the wheel's turns) stayed
// where it began, and most notches moved nothing.
void restPointerOn(QQuickWindow &window, QQuickItem *list);

// The virtual phone of a run over the phone, in a process of its own as a
// real phone is. In the bench's process its threads' heaps, its buffers and
// the roll's bytes were counted as the page's, and its threads' short-lived
// blocks sat between the listing's records in the heaps they shared.
struct PhoneApart
{
    pid_t pid = -1;
    QString udid;
};
extern PhoneApart phoneApart;

// Forks the phone's process with a roll of about `wanted` items and its
// photo library, before the bench's application object (and any thread)
// exists, and points the device library at it; the phone ends with the
// bench. Returns the phone, or none when it did not start.
std::optional<PhoneApart> startPhoneApart(int argc, char **argv, int wanted);
void stopPhoneApart();

// The CPU of the virtual phone's process: test equipment, whose work a
// real phone does on its own processor. Printed apart from the page's.
double phoneCpuSeconds();

} // namespace MediaPagesBench
