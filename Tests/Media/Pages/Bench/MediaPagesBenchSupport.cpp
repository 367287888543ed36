// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaPagesBenchSupport.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace MediaPagesBench {

std::atomic<int> guiDecodes { 0 };
std::atomic<int> allDecodes { 0 };
QThread *guiThread = nullptr;

// The kernel gives VmHWM in kB, so a line "VmHWM:   204800 kB" has its label cut off, its first
// word read as 204800 and divided by 1024 to give 200. The result is 0 when the file can't be
// opened or has no such line.
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Writing 5 to clear_refs sets the kernel's high-water mark back to the current resident size, so
// a later peakMiB() covers only the time since this call. If the file can't be opened, the old
// peak stays in force without a sign of it.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double currentMiB()
{
    return residentMiB("VmRSS:");
}

// The field must be passed with its colon: the text after it is parsed as a number, and a colon
// left in front would make that parse give 0.
double residentMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const qsizetype length = qstrlen(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(length).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Each mapping in smaps is a header line followed by its attribute lines. The header picks the
// total that current points at, and the "Anonymous:" line below it adds to that total, in MiB.
// Pages still backed by a file are therefore not counted, even for mappings of files.
ResidentKinds residentKinds()
{
    ResidentKinds kinds;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return kinds;
    // glibc's arenas other than the main one are 64 MiB heaps at their own
    // alignment; a thread's stack is a mapping of the stack limit's size.
    constexpr quint64 arenaAlignment = 64ull << 20;
    constexpr quint64 stackSize = 8ull << 20;
    double *current = nullptr;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A header starts with an address range, so its dash comes before the first space. An
        // attribute line's first word ends in a colon instead.
        if (dash > 0 && space > dash && line.at(space - 1) != ':') {
            const quint64 start = line.left(dash).toULongLong(nullptr, 16);
            const quint64 end = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Range, permissions, offset, device and inode make five fields, and a sixth is the
            // path or a tag such as [heap]. The tests below run in order: an unnamed mapping of
            // stack size that starts on a 64 MiB boundary counts as an arena.
            const bool named = fields.size() > 5;
            if (named && fields[5] == "[heap]")
                current = &kinds.mainHeap;
            else if (named)
                current = &kinds.other;
            else if (start % arenaAlignment == 0)
                current = &kinds.arenas;
            else if (end - start == stackSize)
                current = &kinds.stacks;
            else
                current = &kinds.otherAnonymous;
            continue;
        }
        if (current && line.startsWith("Anonymous:"))
            *current += line.mid(10).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return kinds;
}

// The picture depends only on i and the size, so runs are comparable. Hues step by 37 degrees and
// wrap: item 9 gets 333, item 10 gets 370 % 360 = 10. As 37 and 360 share no factor, a hue comes
// back only after 360 items.
QByteArray thumbnailBytes(int i, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 140, 180));
    QPainter painter(&image);
    painter.drawEllipse(image.rect().adjusted(10, 10, -10, -10));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return bytes;
}

// Each item gets an id of its own, with a new folder every 1000: item 1234 is
// /DCIM/101APPLE/IMG_01234.HEIC. All thumbnails are encoded here and held in the list, so time and
// memory grow with n before any page is shown.
QList<MediaItem> library(int n)
{
    QList<MediaItem> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) {
        MediaItem item;
        item.id = QStringLiteral("/DCIM/%1APPLE/IMG_%2.HEIC").arg(100 + i / 1000).arg(i, 5, 10, QLatin1Char('0'));
        item.name = item.id.section(u'/', -1);
        item.size = 2'000'000 + i;
        item.type = MediaItem::MediaType::Photo;
        // Items 1, 4, 7 and so on are portrait; the thumbnail below keeps the same 3:4 or 4:3
        // shape as the pixel size.
        const bool portrait = i % 3 == 1;
        item.pixelWidth = portrait ? 3024 : 4032;
        item.pixelHeight = portrait ? 4032 : 3024;
        item.thumbnailData = thumbnailBytes(i, portrait ? QSize(240, 320) : QSize(320, 240));
        items.append(item);
    }
    return items;
}

// Takes a copy, so the caller's order survives the sort. The index is p times the size, rounded
// down: 4 values at 0.5 give index 2, the upper of the middle two. The clamp keeps p = 1 inside
// the list.
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size()))];
}

void printPhases(const QList<FrameClock::Phases> &frames)
{
    struct Column
    {
        const char *name;
        double FrameClock::Phases::*field;
    };
    const Column columns[] = { { "scroll and rows", &FrameClock::Phases::scrollMs },
        { "events and polish", &FrameClock::Phases::polishMs }, { "hand-over", &FrameClock::Phases::waitMs },
        { "sync", &FrameClock::Phases::syncMs }, { "render", &FrameClock::Phases::renderMs },
        { "swap", &FrameClock::Phases::swapMs } };
    double total = 0;
    double missedTotal = 0;
    int missed = 0;
    for (const auto &frame : frames) {
        total += frame.totalMs();
        if (frame.totalMs() > 16.7) {
            missedTotal += frame.totalMs();
            ++missed;
        }
    }
    std::printf("grid: %d of %lld frames over 16.7 ms; per phase p50 / p99, share of all frames' time, share of "
                "the missed frames' time:\n",
        missed, qlonglong(frames.size()));
    // The two shares are of different totals. With frames of 10 and 30 ms in which a phase took 2
    // and 12 ms, it has 14 / 40 = 35 % of all time but 12 / 30 = 40 % of the missed frames' time.
    for (const Column &column : columns) {
        QList<double> values;
        double sum = 0;
        double missedSum = 0;
        for (const auto &frame : frames) {
            values.append(frame.*column.field);
            sum += frame.*column.field;
            if (frame.totalMs() > 16.7)
                missedSum += frame.*column.field;
        }
        std::printf("grid:   %-18s %6.2f / %6.2f ms  %5.1f %%  %5.1f %%\n", column.name, percentile(values, 0.5),
            percentile(values, 0.99), total > 0 ? 100 * sum / total : 0.0,
            missedTotal > 0 ? 100 * missedSum / missedTotal : 0.0);
    }
}

// User and system time of all the process's threads together; useful as the difference of two
// readings.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread alone, so both readings of a difference must be taken on the same
// thread.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for the given time and counts what the window draws by itself. The arrived
// callback must return a running total, as only the difference between its two readings is kept.
Rest measureRest(QQuickWindow &window, double seconds, const std::function<int()> &arrived)
{
    Rest rest;
    const int arrivedBefore = arrived();
    // Walking the items every frame costs CPU of its own: only when asked.
    std::optional<ChangeTrace> trace;
    if (qEnvironmentVariableIntValue("QIVO_BENCH_TRACE_REST") > 0)
        trace.emplace(window);
    QElapsedTimer clock;
    clock.start();
    // With a threaded render loop frameSwapped comes from the render thread. The direct connection
    // runs the lambda there, at the swap, rather than queueing an event that would itself wake the
    // thread being measured. It holds references to locals, so it has to be disconnected before
    // the return.
    const QMetaObject::Connection counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            ++rest.frames;
            rest.lastFrameMs = double(clock.nsecsElapsed()) / 1e6;
            rest.framesAfter2s += rest.lastFrameMs > 2000;
        },
        Qt::DirectConnection);
    const double cpuBefore = processCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // Divided by the time that really passed, as the loop may overrun its timer. The share is of
    // one core: 0.6 CPU seconds in 60 s is 0.01, and several busy threads can take it above 1.
    rest.cpuShare = (processCpuSeconds() - cpuBefore) / (double(clock.nsecsElapsed()) / 1e9);
    rest.arrivals = arrived() - arrivedBefore;
    if (trace)
        rest.changes = trace->top(8);
    QObject::disconnect(counting);
    return rest;
}

// An unset, unreadable, zero or negative value gives 60.
double restSeconds()
{
    const int chosen = qEnvironmentVariableIntValue("QIVO_BENCH_REST_SECONDS");
    return chosen > 0 ? chosen : 60;
}

void printRest(const char *what, const Rest &idle, const Rest &after, double seconds)
{
    std::printf("%s at rest, over %.0f s: before the scroll %d frames (%d after 2 s, the last at %.0f ms), %.2f %% of "
                "a core; right after the scroll stops %d frames (%d after 2 s, the last at %.0f ms; goal: none after "
                "2 s), %.2f %% of a core (goal under 1 %%; %.2fx of the page before the scroll)\n",
        what, seconds, idle.frames, idle.framesAfter2s, std::max(idle.lastFrameMs, 0.0), 100 * idle.cpuShare,
        after.frames, after.framesAfter2s, std::max(after.lastFrameMs, 0.0), 100 * after.cpuShare,
        idle.cpuShare > 0 ? after.cpuShare / idle.cpuShare : 0.0);
    // A thumbnail landing in a cell costs a frame (and a fade's frames); the
    // frames over the arrivals say how many each one drew.
    std::printf(
        "%s thumbnails landing or let go at rest: before the scroll %d (%.2f frames each), after it %d (%.2f frames "
        "each)\n",
        what, idle.arrivals, idle.arrivals ? double(idle.frames) / idle.arrivals : 0.0, after.arrivals,
        after.arrivals ? double(after.frames) / after.arrivals : 0.0);
    for (const auto &[when, rest] : { std::pair { "before the scroll", &idle }, std::pair { "after it", &after } })
        for (const QString &change : rest->changes)
            std::printf("%s changed at rest %s: %s\n", what, when, qPrintable(change));
}

// The condition is tested before the clock, so one that already holds succeeds even with ms at 0.
// Time is checked only between rounds of events, so a slow handler can make the wait longer than
// ms.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Sleeps between events: processEvents with a time limit ignores
    // WaitForMoreEvents and spun, its CPU counted as the page's.
    QTimer wake;
    // Repeats every 5 ms so that a wait with no other events still returns; otherwise neither the
    // condition nor the time limit would be looked at again.
    wake.start(5);
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Bytes in use in the arenas plus those in blocks mapped on their own. Freed memory that the
// allocator keeps is left out, so this can fall while the resident size doesn't.
double heapMiB()
{
    const struct mallinfo2 heap = mallinfo2();
    return double(heap.uordblks + heap.hblkhd) / 1048576.0;
}

// Sends one wheel notch down (-120) at the list's centre and returns once it has been handled. The
// timestamp is the caller's, so handlers that go by it see the spacing the caller chose, not the
// real one.
void wheelStep(QQuickWindow &window, QQuickItem *list, quint64 timestamp)
{
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    QWheelEvent event(
        at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    event.setTimestamp(timestamp);
    QCoreApplication::sendEvent(&window, &event);
}

void restPointerOn(QQuickWindow &window, QQuickItem *list)
{
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    QMouseEvent move(QEvent::MouseMove, at, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
}

// startPhoneApart() returns its result without storing it; the caller has to put it here for
// stopPhoneApart() and phoneCpuSeconds() to find the process.
PhoneApart phoneApart;

namespace {

// The phone's process: serves until the bench ends it, then removes its
// folder.
volatile std::sig_atomic_t phoneAsked = 0;

void servePhone(int argc, char **argv, int wanted, int told)
{
    QGuiApplication app(argc, argv);
    VirtualPhone::CameraRollOptions options;
    // A moment makes about 1.7 files and 1.5 items (a Live Photo's
    // video half is no item of its own), so the page lists about as
    // many items as asked.
    options.moments = wanted * 2 / 3;
    options.perFolder = 1000;
    // The roll with its photo library, as a phone holds them: the page
    // reads the library's albums and matches it against the catalogue,
    // and what that keeps an item is part of the page's cost.
    VirtualPhone::Harness harness(VirtualPhone::cameraRollAndLibraryProfile(VirtualPhone::makeCameraRoll(options)));
    // A bare newline reports failure. It ends the parent's read at once, and the parent then kills
    // this process.
    const QByteArray line = harness.isReady()
        ? harness.phone().udid().toUtf8() + ' ' + qgetenv("USBMUXD_SOCKET_ADDRESS") + '\n'
        : QByteArray("\n");
    if (write(told, line.constData(), size_t(line.size())) != line.size())
        return;
    close(told);
    // SIGTERM is blocked (in every thread, from before the first) but while
    // this one waits for it, so one that comes before the wait is not lost.
    sigset_t waiting;
    // With a null set this only reads the current mask. sigsuspend puts the mask without SIGTERM
    // in place and sleeps in one step; other signals can wake it too, hence the loop around it.
    sigprocmask(SIG_BLOCK, nullptr, &waiting);
    sigdelset(&waiting, SIGTERM);
    while (!phoneAsked)
        sigsuspend(&waiting);
}

} // namespace

// Forks, then blocks until the child has reported its phone or died. The child builds its own
// QGuiApplication, so call this before the parent has one or has started threads.
std::optional<PhoneApart> startPhoneApart(int argc, char **argv, int wanted)
{
    int told[2];
    if (pipe(told) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        close(told[0]);
        // Ended by the bench, or by the bench's end, with a signal that lets
        // it remove its folder (the roll's files) on the way out.
        struct sigaction asked = {};
        asked.sa_handler = [](int) { phoneAsked = 1; };
        sigaction(SIGTERM, &asked, nullptr);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // Threads inherit the mask, so this has to come before servePhone() starts any.
        sigprocmask(SIG_BLOCK, &term, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl call would never trigger its signal; the child then
        // already belongs to process 1 and leaves.
        if (getppid() == 1)
            _exit(0);
        servePhone(argc, argv, wanted, told[1]);
        _exit(0);
    }
    // While the parent held this end open, a child that died early would leave the read below
    // waiting for ever. Closed, the read ends, the line is empty and splits into one part, which
    // counts as failure.
    close(told[1]);
    QByteArray line;
    char c = 0;
    while (read(told[0], &c, 1) == 1 && c != '\n')
        line.append(c);
    close(told[0]);
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 2) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    // Set in the parent as well, so it must come before anything here that reads the variable to
    // connect.
    qputenv("USBMUXD_SOCKET_ADDRESS", parts[1]);
    return PhoneApart { pid, QString::fromUtf8(parts[0]) };
}

// Waits until the child has cleaned up and gone. Clearing the record makes a second call do
// nothing, rather than signal a pid that may since belong to another process.
void stopPhoneApart()
{
    if (phoneApart.pid <= 0)
        return;
    kill(phoneApart.pid, SIGTERM);
    waitpid(phoneApart.pid, nullptr, 0);
    phoneApart = {};
}

double phoneCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(phoneApart.pid));
    if (phoneApart.pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis, utime and stime
    // the 12th and 13th of them, in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace MediaPagesBench
