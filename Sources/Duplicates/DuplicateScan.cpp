// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateScan.h"

#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateLog.h"
#include "Duplicates/DuplicateSignatureCache.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Workers/WhenReady.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <deque>
#include <variant>

namespace Qivo {

namespace {

using Signatures = QHash<QString, DuplicateSignature>;

// The cast to double keeps the fraction, so 1530 ms gives "1.53 s".
QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

// One answer of the thumbnail stream, held until a pump takes it. Null bytes mean the thumbnail
// did not arrive.
struct Answer
{
    QString id;
    std::optional<QByteArray> bytes;
};

} // namespace

// One scan, from the cache read to the final publication. Deletes itself
// when it ends.
class DuplicateScanRun : public QObject
{
public:
    // The run is a child of the scanner, which therefore deletes it if it is still there at
    // teardown. It keeps its own copy of the request, so the caller's may go away once the scan
    // has started.
    DuplicateScanRun(DuplicateScanner &scanner, DuplicateScanRequest inputs, DuplicateScanner::IsCurrent isCurrent)
        : QObject(&scanner)
        , m_scanner(scanner)
        , m_state(scanner.m_state)
        , m_in(std::move(inputs))
        , m_isCurrent(std::move(isCurrent))
        , m_cancelled(std::make_shared<std::atomic_bool>(false))
    {
        for (const MediaItem &item : std::as_const(m_in.candidates))
            m_itemsByID.insert(item.id, item);
    }

    // Covers a run deleted with its scanner before end() was reached. The scanner's own members
    // are gone by then, so this may touch only what the run itself owns.
    ~DuplicateScanRun() override { closeStream(); }

    void start() { loadCache(); }
    void cancel()
    {
        // Atomic because workers on the pool read the flag while this thread sets it.
        m_cancelled->store(true);
        // A measuring pass whose stream is stalled would only see the
        // cancel at its next answer: let it look now.
        if (m_pump)
            QMetaObject::invokeMethod(this, m_pump, Qt::QueuedConnection);
    }

private:
    // ---- plumbing ----
    bool current() const { return !m_cancelled->load() && m_isCurrent && m_isCurrent(m_in.sessionID, m_in.runID); }
    qint64 now() const { return m_scanner.m_clock.continuousMs(); }

    // A result that arrives after the run ended (it is deleted later) is
    // dropped, so no worker writes into a run that gave up.
    template <typename Work, typename Then> void onWorker(Work work, Then then)
    {
        // Work runs on a pool thread and must capture copies, not the run's fields. Then runs with
        // the run as its context and may write those fields.
        whenReady(QtConcurrent::run(&m_scanner.m_pool, std::move(work)), this,
            [this, then = std::move(then)](const auto &result) {
                if (!m_ended)
                    then(result);
            });
    }

    // Clamped to 1 to 4, so 0 gives 1 and 9 gives 4. With a limit of 0 the pumps would take no
    // answer, and a pass would count as drained as soon as its stream ended, with its answers
    // unread.
    int measureTasks() const { return std::clamp(m_scanner.measureTasks, 1, DuplicateScanner::signatureTasks); }

    // Stops reading a measuring pass: what is queued is dropped, the stream
    // closed; the measurements under way still come back.
    void stopPass()
    {
        // Stands in for m_streamEnded in passDrained(): after the close the pass no longer waits
        // for the stream to report its end.
        m_passStopped = true;
        m_answers.clear();
        closeStream();
    }

    // Whether a measuring pass has nothing left to wait for.
    bool passDrained() const { return m_measuring == 0 && (m_streamEnded || m_passStopped); }

    // Every path through a run finishes here, stopped or not. Deletion is left to the event loop
    // because callers are still inside the run's own callbacks. Until then m_run is not null, so
    // isRunning() still gives true while finished() is delivered.
    void end()
    {
        closeStream();
        m_pump = {};
        m_ended = true;
        deleteLater();
        Q_EMIT m_scanner.finished();
    }

    void closeStream()
    {
        if (m_closeStream) {
            // Moved out and reset before the call, so a close that leads back here finds nothing
            // to close a second time. The reset is explicit because a moved-from std::function has
            // no guaranteed state.
            auto close = std::move(m_closeStream);
            m_closeStream = {};
            close();
        }
    }

    // Each answer is queued in m_answers before onAnswer runs, and m_streamEnded is set before
    // onEnd runs. The callbacks therefore carry no data: a pump reads both fields and decides what
    // to do next.
    void openStream(const QStringList &ids, std::function<void()> onAnswer, std::function<void()> onEnd)
    {
        m_answers.clear();
        m_streamEnded = false;
        // With nothing to ask, or no way to ask, the stream counts as ended at once. The end is
        // queued rather than called, so it arrives after the caller has returned, as from a real
        // stream. In the reading step, ids left unasked this way are then counted as missed.
        if (ids.isEmpty() || !m_scanner.m_thumbnails.open) {
            m_streamEnded = true;
            QMetaObject::invokeMethod(this, std::move(onEnd), Qt::QueuedConnection);
            return;
        }
        const QUuid generation = m_scanner.m_thumbnails.generation ? m_scanner.m_thumbnails.generation() : QUuid();
        // The stream may still hold these callbacks when the run is gone, so they go through a
        // guarded pointer instead of this.
        QPointer<DuplicateScanRun> self(this);
        m_closeStream = m_scanner.m_thumbnails.open(
            ids, DuplicateScanner::thumbnailsInFlight, generation,
            [self, onAnswer](const QString &id, const std::optional<QByteArray> &bytes) {
                if (!self || self->m_ended)
                    return;
                self->m_answers.push_back({ id, bytes });
                onAnswer();
            },
            [self, onEnd] {
                if (!self || self->m_ended)
                    return;
                self->m_streamEnded = true;
                // An ended stream has nothing left to cancel, so its close function is dropped
                // before onEnd opens the next one.
                self->m_closeStream = {};
                onEnd();
            });
    }

    void saveCache(std::function<void()> then)
    {
        // The worker gets copies, because signatures still being computed are added to
        // m_signatures while the save is under way.
        QHash<QString, QString> fingerprints = m_fingerprints;
        Signatures signatures = m_signatures;
        const QString udid = m_in.udid;
        const QString directory = cacheDirectory();
        onWorker(
            [signatures, fingerprints, udid, directory] {
                DuplicateSignatureCache::Entries entries;
                for (auto it = signatures.cbegin(); it != signatures.cend(); ++it) {
                    const auto fingerprint = fingerprints.constFind(it.key());
                    // The cache is keyed by fingerprint, not item id. Items sharing a fingerprint
                    // give one entry, the first one met, and a signature whose item has no
                    // fingerprint is left out.
                    if (fingerprint != fingerprints.constEnd() && !entries.contains(*fingerprint))
                        entries.insert(*fingerprint, it.value());
                }
                DuplicateSignatureCache::save(entries, udid, directory);
                return true;
            },
            [this, then = std::move(then)](bool) {
                Q_EMIT m_scanner.cacheSaved();
                then();
            });
    }

    QString cacheDirectory() const
    {
        return m_scanner.cacheDirectory.isEmpty() ? DuplicateSignatureCache::directory() : m_scanner.cacheDirectory;
    }

    // Builds the detector's input from what is known so far, in candidate order. Items without a
    // signature are left out, which is why an interim grouping can run in the middle of the
    // reading. Called on the run's thread, and the result is handed to workers by copy.
    QList<DuplicateSample> samples() const
    {
        QList<DuplicateSample> result;
        for (const MediaItem &item : m_in.candidates) {
            const auto signature = m_signatures.constFind(item.id);
            if (signature == m_signatures.constEnd())
                continue;
            DuplicateSample sample;
            sample.id = item.id;
            sample.date = item.date;
            sample.size = item.size;
            sample.isScreenshot = m_in.screenshotIDs.contains(item.id);
            sample.signature = *signature;
            const auto duration = m_in.durations.constFind(item.id);
            if (duration != m_in.durations.constEnd())
                sample.duration = *duration;
            result.append(sample);
        }
        return result;
    }

    DuplicateDetector::Cancelled cancelledFlag() const
    {
        // Captures the shared flag and not the run, so a detector still working can ask it after
        // the run has been deleted.
        return [flag = m_cancelled] { return flag->load(); };
    }

    // ---- 1-5: the cache ----
    void loadCache()
    {
        const QList<MediaItem> candidates = m_in.candidates;
        const QString udid = m_in.udid;
        const QString directory = cacheDirectory();
        using Loaded = std::pair<QHash<QString, QString>, DuplicateSignatureCache::Entries>;
        onWorker(
            [candidates, udid, directory]() -> Loaded {
                QHash<QString, QString> fingerprints;
                // Fingerprints are computed here on the worker, together with the file read, to
                // keep a large library off the main thread.
                for (const MediaItem &item : candidates)
                    fingerprints.insert(item.id, item.sourceFingerprint());
                return { fingerprints, DuplicateSignatureCache::load(udid, directory) };
            },
            [this](const Loaded &loaded) {
                if (!current())
                    return end();
                m_fingerprints = loaded.first;
                // Splits the candidates: a fingerprint found in the cache gives its signature at
                // once, any other id goes to the stream. Looking up by fingerprint means an item
                // whose fingerprint has changed is read again.
                for (const MediaItem &item : std::as_const(m_in.candidates)) {
                    const auto entry = loaded.second.constFind(m_fingerprints.value(item.id));
                    if (entry != loaded.second.constEnd())
                        m_signatures.insert(item.id, *entry);
                    else
                        m_toRead.append(item.id);
                }
                // Cached items count as scanned from the start: with 300 candidates and 200
                // cached, the count begins at 200 and the stream's answers add the rest.
                m_state.setScanned(int(m_signatures.size()));
                if (!m_signatures.isEmpty()) {
                    // Backdated by one whole interval so that interimCheck() finds it elapsed and
                    // groups the cached signatures now. At 10000 ms this stores 8000, and the
                    // difference of 2000 is no longer below the limit.
                    m_scanner.m_lastInterimPublish = now() - DuplicateScanner::interimIntervalMs;
                    interimCheck();
                }
                qCInfo(lcDuplicates).nospace() << m_in.candidates.size() << " photos, " << m_signatures.size()
                                               << " cached, " << m_toRead.size() << " to read";
                // Taken after the cache read, so the logged times leave that read out.
                m_startedAt = now();
                // At least 1, because progress is divided by it.
                m_total = double(std::max<qsizetype>(1, m_in.candidates.size()));
                m_unsaved = 0;
                readSignatures();
            });
    }

    // ---- 6: the reading ----
    void readSignatures()
    {
        openStream(
            m_toRead, [this] { pumpReading(); }, [this] { pumpReading(); });
    }

    // Takes queued answers in order until something holds it back: a parked answer, a cache save
    // or a stop. It is called again by each answer, the stream's end, each finished signature and
    // each finished save, so whatever held it back also restarts it.
    void pumpReading()
    {
        while (!m_waiting && !m_saving && !m_answers.empty() && !m_stopped) {
            Answer answer = std::move(m_answers.front());
            m_answers.pop_front();
            if (!current()) {
                m_stopped = true;
                closeStream();
                break;
            }
            // Counts answers with and without bytes. finishReadingIfDone() compares it with the
            // number of ids asked to find those that got no answer at all.
            ++m_answered;
            m_state.setScanned(m_state.scanned() + 1);
            if (!answer.bytes) {
                ++m_missed;
                continue;
            }
            feedScanStrip(answer.id, *answer.bytes);
            interimCheck();
            // Four signatures are under way, so this answer is parked and the loop stops. It has
            // already been counted and shown, so signatureDone() starts it directly instead of
            // putting it back in the queue, where it would be counted twice.
            if (m_inFlight >= DuplicateScanner::signatureTasks) {
                m_waiting = std::move(answer);
                break;
            }
            startSignature(std::move(answer));
        }
        finishReadingIfDone();
    }

    void startSignature(Answer answer)
    {
        // Raised here and lowered in signatureDone(). The reading cannot finish while it is above
        // zero.
        ++m_inFlight;
        const QString id = answer.id;
        // The bytes are present: pumpReading() lets no answer without them through to here.
        const QByteArray bytes = *answer.bytes;
        onWorker([bytes] { return DuplicateDetector::makeSignature(bytes); },
            [this, id](const std::optional<DuplicateSignature> &signature) { signatureDone(id, signature); });
        // The reading fills the first 95 percent: 100 of 200 scanned gives 0.475. The rest is left
        // for grouping and rating, and rateAndPublish() sets 1.
        m_state.setProgress(0.95 * m_state.scanned() / m_total);
        // While the save runs, pumpReading() takes no new answers. Signatures already under way
        // still come back and count towards the next save, and m_saving keeps a second save from
        // starting beside this one.
        if (m_unsaved >= DuplicateScanner::saveEvery && !m_saving) {
            m_unsaved = 0;
            m_saving = true;
            saveCache([this] {
                m_saving = false;
                pumpReading();
            });
        }
    }

    void signatureDone(const QString &id, const std::optional<DuplicateSignature> &signature)
    {
        --m_inFlight;
        // Bytes that gave no signature are not counted as missed. The item simply takes no part in
        // the detector's grouping.
        if (signature) {
            m_signatures.insert(id, *signature);
            ++m_unsaved;
        }
        // The parked answer goes first, since it arrived before everything in the queue. After a
        // stop it is left for finishReadingIfDone() to drop.
        if (m_waiting && !m_stopped) {
            Answer next = std::move(*m_waiting);
            m_waiting.reset();
            startSignature(std::move(next));
        }
        pumpReading();
    }

    void finishReadingIfDone()
    {
        // A save or a signature under way calls back into the pump later, so leaving here loses
        // nothing. This holds after a stop too: the run must not end while either is still to
        // return.
        if (m_readingDone || m_saving || m_inFlight > 0)
            return;
        // A stopped reading does not wait for the stream's end or for queued answers. An unstopped
        // one needs the queue empty, nothing parked and the stream ended.
        if (m_stopped) {
            m_waiting.reset();
        } else if (m_waiting || !m_answers.empty() || !m_streamEnded) {
            return;
        }
        // Set before going on, so that a later call of the pump cannot start the grouping twice.
        m_readingDone = true;
        // Ids the stream never answered (it ended early) were not read either.
        m_missed += int(m_toRead.size()) - m_answered;
        // A stopped run still saves the signatures it has read before it ends, so the next scan
        // can take them from the cache.
        if (!current()) {
            saveCache([this] { end(); });
            return;
        }
        m_times.signaturesMs = now() - m_startedAt;
        qCInfo(lcDuplicates).noquote() << "Signatures ready in" << secondsText(m_times.signaturesMs);
        m_textRounds = 0;
        group();
    }

    void feedScanStrip(const QString &id, const QByteArray &bytes)
    {
        // At most one thumbnail every 250 ms enters the strip; those in between are skipped, not
        // queued.
        if (now() - m_scanner.m_lastThumbnailFeed < DuplicateScanner::stripIntervalMs)
            return;
        m_scanner.m_lastThumbnailFeed = now();
        auto strip = m_state.scanSlots();
        // The cursor keeps counting and the remainder picks the slot, so the oldest thumbnail is
        // replaced. With seven slots, cursor 9 writes slot 2.
        strip[m_state.scanCursor % MediaDuplicateState::scanSlotCount] = DuplicateScanThumbnail { id, bytes };
        m_state.scanCursor += 1;
        m_state.setScanSlots(strip);
    }

    // Starts a provisional grouping when none is running and two seconds have passed since the
    // last one started. The running flag is kept in the shared state, so it also holds back a new
    // run while an earlier run's grouping is still out.
    void interimCheck()
    {
        if (m_state.interimGroupingRunning
            || now() - m_scanner.m_lastInterimPublish < DuplicateScanner::interimIntervalMs)
            return;
        m_state.interimGroupingRunning = true;
        m_scanner.m_lastInterimPublish = now();
        const QList<DuplicateSample> snapshot = samples();
        const QUuid session = m_in.sessionID;
        const QUuid run = m_in.runID;
        // Not owned by the run: an interim grouping may end after it.
        QPointer<DuplicateScanner> scanner(&m_scanner);
        // Copied out of the run, because the callback below belongs to the scanner and must not
        // reach into a run that may be deleted.
        auto isCurrent = m_isCurrent;
        auto cancelled = m_cancelled;
        whenReady(QtConcurrent::run(
                      &m_scanner.m_pool, [snapshot] { return DuplicateDetector::groupDuplicates(snapshot, true); }),
            &m_scanner, [scanner, isCurrent, cancelled, session, run](const DuplicateGrouping &grouping) {
                if (!scanner)
                    return;
                MediaDuplicateState &state = scanner->m_state;
                // Cleared before the checks for a current run. If a cancelled run left it set, no
                // later run could start an interim grouping.
                state.interimGroupingRunning = false;
                const auto *groups = std::get_if<QList<DuplicateGroup>>(&grouping);
                // The groups are published only while the run is current and the phase is still
                // running, so a late interim result cannot replace the final groups.
                if (groups && !cancelled->load() && isCurrent && isCurrent(session, run) && state.phase().isRunning())
                    Duplicates::publishDuplicateGroups(state, *groups, scanner->m_catalog);
                Q_EMIT scanner->interimGroupingFinished();
            });
    }

    // ---- 8-10: grouping and text likeness ----
    void group()
    {
        // The detector answers with groups, or with the ids whose text likeness it needs to
        // decide. In the second case measureText() fills in the scores and calls group() again, so
        // this step and that one alternate until groups come back or the round limit is reached.
        const QList<DuplicateSample> all = samples();
        onWorker(
            [all, cancelled = cancelledFlag()] { return DuplicateDetector::groupDuplicates(all, false, cancelled); },
            [this](const DuplicateGrouping &grouping) {
                if (!current())
                    return end();
                if (const auto *groups = std::get_if<QList<DuplicateGroup>>(&grouping))
                    return settle(*groups);
                measureText(std::get<QSet<QString>>(grouping));
            });
    }

    void measureText(const QSet<QString> &ids)
    {
        m_textIDs = QStringList(ids.cbegin(), ids.cend());
        // A set has no fixed order; sorting makes the stream get the same ids in the same order
        // each time.
        m_textIDs.sort();
        m_scores.clear();
        // The pass must begin before its stream opens: pumpText() returns at once while m_pump is
        // empty.
        beginPass([this] { pumpText(); });
        openStream(
            m_textIDs, [this] { pumpText(); }, [this] { pumpText(); });
    }

    void beginPass(std::function<void()> pump)
    {
        m_measuring = 0;
        m_passStopped = false;
        m_passStartedAt = now();
        // Also marks a pass as active. Both pumps clear it once drained, and cancel() uses it to
        // wake a stalled pass.
        m_pump = std::move(pump);
    }

    // Up to `measureTasks` readings at once; the scores wait under their ids
    // until the stream has ended and every reading is back.
    void pumpText()
    {
        // The pass is already over; a call still queued by cancel() or the stream has nothing to
        // do.
        if (!m_pump)
            return;
        if (!m_passStopped && !current())
            stopPass();
        while (m_measuring < measureTasks() && !m_answers.empty() && !m_passStopped) {
            Answer answer = std::move(m_answers.front());
            m_answers.pop_front();
            ++m_measuring;
            onWorker(
                [bytes = answer.bytes, cancelled = m_cancelled] {
                    // A thumbnail that did not arrive scores 0, like an unreadable image, so the
                    // item still gets a value and the grouping can go on.
                    if (!bytes || cancelled->load())
                        return 0.0f;
                    const auto image = DuplicateDetector::thumbnail(*bytes, DuplicateDetector::textScale);
                    return image ? DuplicateDetector::measureTextConfidence(*image) : 0.0f;
                },
                [this, id = answer.id](float score) {
                    --m_measuring;
                    m_scores.insert(id, score);
                    pumpText();
                });
        }
        if (!passDrained())
            return;
        // Cleared before the next step, so that a late call cannot finish the same pass twice.
        m_pump = {};
        // Added up, not assigned, because there may be several text rounds in one run.
        m_times.textMs += now() - m_passStartedAt;
        if (!current())
            return end();
        m_times.textMeasured += int(m_scores.size());
        // Scores are applied together after the last one is back, so the order in which workers
        // finish has no effect. Ids the stream did not answer get 0.
        for (const QString &id : std::as_const(m_textIDs)) {
            auto signature = m_signatures.find(id);
            if (signature != m_signatures.end())
                signature->textConfidence = m_scores.value(id, 0.0f);
        }
        // Rounds 1 and 2 lead back to group(). After round 3 the limit is reached and the grouping
        // below decides without asking for more text.
        ++m_textRounds;
        if (m_textRounds < DuplicateScanner::textRoundLimit)
            return group();
        // Text likeness was measured for every id asked and the pass still
        // asks: decide the open pairs as an interim pass does (apart) rather
        // than drop every group the detector found.
        const QList<DuplicateSample> all = samples();
        onWorker(
            [all, cancelled = cancelledFlag()] { return DuplicateDetector::groupDuplicates(all, true, cancelled); },
            [this](const DuplicateGrouping &grouping) {
                if (!current())
                    return end();
                const auto *groups = std::get_if<QList<DuplicateGroup>>(&grouping);
                // If no groups come back, settling goes on with an empty list, so the library's
                // own duplicate lists still reach the result.
                settle(groups ? *groups : QList<DuplicateGroup>());
            });
    }

    // ---- 11-16: merge, quality, rating, publication ----
    void settle(const QList<DuplicateGroup> &groups)
    {
        // The order used for merging: the detector's keeper order when both items are known,
        // otherwise the ids, so that unknown items are ordered the same way each time.
        const auto before = [this](const QString &a, const QString &b) {
            const auto x = m_itemsByID.constFind(a);
            const auto y = m_itemsByID.constFind(b);
            if (x != m_itemsByID.constEnd() && y != m_itemsByID.constEnd())
                return DuplicateDetector::keeperOrder(*x, *y);
            return a < b;
        };
        const auto lists = Duplicates::libraryDuplicateLists(m_in.candidates, m_in.assetMatches, m_in.assetsByID);
        m_settled = DuplicateDetector::mergeGroups(groups, lists, before);
        m_state.setStage(MediaDuplicateState::Stage::Rating);
        // Quality is measured for group members alone, and for those whose signature has none yet.
        // The contains check keeps an id from being asked for twice.
        QStringList needQuality;
        for (const DuplicateGroup &group : std::as_const(m_settled)) {
            for (const QString &id : group.itemIDs) {
                const auto signature = m_signatures.constFind(id);
                if (signature != m_signatures.constEnd() && !signature->quality && !needQuality.contains(id))
                    needQuality.append(id);
            }
        }
        beginPass([this] { pumpQuality(); });
        openStream(
            needQuality, [this] { pumpQuality(); }, [this] { pumpQuality(); });
    }

    // Works like pumpText(), but stores each quality as it comes back. Nothing reads the values
    // before rateAndPublish(), which runs after the pass has drained, so the order of arrival does
    // not matter.
    void pumpQuality()
    {
        if (!m_pump)
            return;
        if (!m_passStopped && !current())
            stopPass();
        while (m_measuring < measureTasks() && !m_answers.empty() && !m_passStopped) {
            Answer answer = std::move(m_answers.front());
            m_answers.pop_front();
            // Without bytes there is nothing to measure. The item stays in its group and is rated
            // with no quality.
            if (!answer.bytes || !m_signatures.contains(answer.id))
                continue;
            ++m_measuring;
            onWorker(
                [bytes = *answer.bytes, cancelled = m_cancelled]() -> std::optional<DuplicateQuality> {
                    if (cancelled->load())
                        return std::nullopt;
                    return DuplicateDetector::measureQuality(bytes);
                },
                [this, id = answer.id](const std::optional<DuplicateQuality> &quality) {
                    --m_measuring;
                    // A cancelled reading measured nothing: it stores nothing.
                    if (!m_cancelled->load()) {
                        auto signature = m_signatures.find(id);
                        if (signature != m_signatures.end()) {
                            signature->quality = quality;
                            ++m_times.qualityMeasured;
                        }
                    }
                    pumpQuality();
                });
        }
        if (!passDrained())
            return;
        m_pump = {};
        m_times.qualityMs = now() - m_passStartedAt;
        // Saved even when the reading was stopped: the signatures read are
        // worth keeping.
        saveCache([this] {
            // Asked again because the run may have been cancelled while the cache was being
            // written.
            if (!current())
                return end();
            rateAndPublish();
        });
    }

    // Turns the settled groups into the published result: it gathers what is known of each member,
    // lets the detector choose the keeper, then writes the state and ends the run.
    void rateAndPublish()
    {
        QList<DuplicateGroup> rated;
        for (const DuplicateGroup &group : std::as_const(m_settled)) {
            QList<DuplicateDetector::KeeperCandidate> candidates;
            for (const QString &id : group.itemIDs) {
                const auto item = m_itemsByID.constFind(id);
                if (item == m_itemsByID.constEnd())
                    continue;
                DuplicateDetector::KeeperCandidate candidate;
                candidate.id = id;
                candidate.date = item->date;
                candidate.size = item->size;
                // Widened before multiplying: 50000 by 50000 is 2,500,000,000, more than a 32-bit
                // int holds.
                candidate.pixels = qint64(item->pixelWidth) * item->pixelHeight;
                const auto signature = m_signatures.constFind(id);
                if (signature != m_signatures.constEnd())
                    candidate.quality = signature->quality;
                // Two lookups, item id to asset id and asset id to asset. Either may find nothing,
                // and the candidate then goes without the library's aesthetics.
                const auto match = m_in.assetMatches.constFind(id);
                if (match != m_in.assetMatches.constEnd()) {
                    const auto asset = m_in.assetsByID.constFind(*match);
                    if (asset != m_in.assetsByID.constEnd())
                        candidate.libraryAesthetics = asset->aesthetics;
                }
                candidates.append(candidate);
            }
            rated.append(DuplicateDetector::chooseKeeper(group, candidates));
        }
        qCInfo(lcDuplicates).nospace().noquote()
            << rated.size() << " groups in " << secondsText(now() - m_startedAt) << " (signatures "
            << secondsText(m_times.signaturesMs) << ", text " << secondsText(m_times.textMs) << " for "
            << m_times.textMeasured << ", quality " << secondsText(m_times.qualityMs) << " for "
            << m_times.qualityMeasured << ")";
        m_scanner.m_lastTimes = m_times;
        Duplicates::publishDuplicateGroups(m_state, rated, m_scanner.m_catalog);
        m_state.setMissed(m_missed);
        if (m_missed > 0)
            qCWarning(lcDuplicates) << m_missed << "thumbnails did not arrive; the scan stays incomplete";
        // Done only when every item was read: a scan with misses must not
        // say "none found" for good.
        m_state.setHasScanned(m_missed == 0);
        m_state.setProgress(1);
        // Comes after the groups and the counts, so the state is complete when it turns idle. From
        // here on the phase check in interimCheck() turns away an interim grouping that is still
        // running.
        m_state.setPhase(DesignSystem::OperationPhase::idle());
        end();
    }

    DuplicateScanner &m_scanner;
    MediaDuplicateState &m_state;
    DuplicateScanRequest m_in;
    DuplicateScanner::IsCurrent m_isCurrent;
    // Shared with workers and interim groupings, which may outlive the run.
    std::shared_ptr<std::atomic_bool> m_cancelled;
    QHash<QString, MediaItem> m_itemsByID;
    QHash<QString, QString> m_fingerprints;
    Signatures m_signatures;
    QStringList m_toRead;
    qint64 m_startedAt = 0;
    double m_total = 1;
    int m_unsaved = 0;
    int m_textRounds = 0;
    int m_inFlight = 0;
    int m_answered = 0;
    int m_missed = 0;
    bool m_saving = false;
    bool m_stopped = false;
    bool m_readingDone = false;
    bool m_streamEnded = false;
    int m_measuring = 0;
    bool m_passStopped = false;
    qint64 m_passStartedAt = 0;
    std::function<void()> m_pump;
    DuplicateScanTimes m_times;
    bool m_ended = false;
    // Holds at most one answer, taken from the queue while all signature tasks were busy.
    std::optional<Answer> m_waiting;
    std::deque<Answer> m_answers;
    DuplicateThumbnailStream::Cancel m_closeStream;
    QStringList m_textIDs;
    QHash<QString, float> m_scores;
    QList<DuplicateGroup> m_settled;
};

// Both time marks start at the present, so a scan without cached signatures shows its first
// interim groups after two seconds, not at once.
DuplicateScanner::DuplicateScanner(MediaDuplicateState &state, DuplicateThumbnailStream thumbnails,
    Duplicates::Catalog catalog, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_thumbnails(std::move(thumbnails))
    , m_catalog(std::move(catalog))
    , m_clock(clock)
    , m_lastInterimPublish(clock.continuousMs())
    , m_lastThumbnailFeed(clock.continuousMs())
{
    // Four signatures, an interim grouping beside them and a cache save.
    m_pool.setMaxThreadCount(signatureTasks + 2);
    DuplicateDetector::prepareTextReader();
}

DuplicateScanner::~DuplicateScanner()
{
    cancel();
    // Waits for the workers while the scanner's members still exist. The cancel before it lets
    // those that ask the flag give up early.
    m_pool.waitForDone();
}

void DuplicateScanner::runDuplicateScan(const DuplicateScanRequest &inputs, IsCurrent isCurrent)
{
    // The earlier run ends by itself at its next check. m_run then follows the new one, so a later
    // cancel() no longer reaches the old.
    cancel();
    auto *run = new DuplicateScanRun(*this, inputs, std::move(isCurrent));
    m_run = run;
    run->start();
}

void DuplicateScanner::cancel()
{
    // The pointer clears itself when the run is deleted, so cancelling with no run does nothing.
    if (m_run)
        m_run->cancel();
}

} // namespace Qivo

#include "moc_DuplicateScan.cpp"
