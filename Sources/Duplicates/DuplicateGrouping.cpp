// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <map>

namespace Qivo::DuplicateDetector {

namespace {

// Joins samples that look alike into groups with a union-find table, and merges finished groups
// with further lists of ids. groupDuplicates feeds pairs to one GroupingPass in two rounds, first
// samples with equal hashes, then samples close in time; compare judges a pair and join records a
// match. Matches are transitive, so a group can hold two samples that were never matched with each
// other. Outside an interim run, pairs that hinge on an unknown text status turn the result into
// the set of ids that need one. mergeGroups uses findRoot on its own numbering of ids.
constexpr int windowLength = 40;
constexpr qint64 windowSeconds = 900;
constexpr float photoLimit = 0.4f;
constexpr float videoLimit = 0.2f;
constexpr float strictLimit = 0.1f;

// A hash with this few or this many bits set is a nearly uniform thumbnail
// (a black first frame): it says nothing about a video.
bool isInformative(quint64 hash)
{
    const int bits = std::popcount(hash);
    // Both bounds are inclusive. averageHash also sets the bit of a cell equal to the mean, so a
    // wholly uniform thumbnail, black or white, has 64 bits set and fails at the upper bound.
    return bits >= 3 && bits <= 61;
}

// Samples are addressed by their index in the list throughout. The list and the distance function
// are held by reference, so both must outlive the pass and the list must not change meanwhile.
class GroupingPass
{
public:
    GroupingPass(const QList<DuplicateSample> &samples, bool interim, const PrintDistance &distance)
        : m_samples(samples)
        , m_interim(interim)
        , m_distance(distance)
        , m_parent(size_t(samples.size()))
        , m_text(size_t(samples.size()))
    {
        for (size_t i = 0; i < m_parent.size(); ++i)
            m_parent[i] = int(i);
        m_prints.resize(size_t(samples.size()));
        m_hasPrint.resize(size_t(samples.size()), false);
        for (int i = 0; i < samples.size(); ++i) {
            const auto &print = samples[i].signature.print;
            if (!print)
                continue;
            // A distance function gets the raw bytes, so a print counts as present without being
            // restored. Otherwise a print that cannot be restored leaves its sample without one,
            // and compare passes it over.
            if (m_distance) {
                m_hasPrint[size_t(i)] = true;
            } else if (auto restored = restorePrint(*print)) {
                m_prints[size_t(i)] = std::move(*restored);
                m_hasPrint[size_t(i)] = true;
            }
        }
    }

    int root(int i) { return findRoot(i, m_parent); }
    bool hasPrint(int i) const { return m_hasPrint[size_t(i)]; }
    const QSet<QString> &needsText() const { return m_needsText; }

    // Runs the checks on the samples' own values before the distance, and asks for a text status
    // only once the pair is close enough for the answer to matter.
    void compare(int i, int j)
    {
        if (!hasPrint(i) || !hasPrint(j))
            return;
        const DuplicateSample &a = m_samples[i];
        const DuplicateSample &b = m_samples[j];
        if (a.duration.has_value() != b.duration.has_value())
            return;
        const bool videos = a.duration.has_value();
        if (videos) {
            const double longer = std::max(*a.duration, *b.duration);
            // The tolerance is half a second up to 25 s and 2 % of the longer video beyond: 10.0 s
            // and 10.4 s may match, 100 s and 97 s may not, as 3 exceeds 2.
            if (std::abs(*a.duration - *b.duration) > std::max(0.5, 0.02 * longer))
                return;
            if (!isInformative(a.signature.hash) || !isInformative(b.signature.hash))
                return;
        }
        float distance = FLT_MAX;
        if (m_distance) {
            const auto measured = m_distance(*a.signature.print, *b.signature.print);
            if (!measured)
                return;
            distance = *measured;
        } else {
            distance = printDistance(m_prints[size_t(i)], m_prints[size_t(j)]);
        }
        // Written as a negated <= so that a NaN distance is refused too; a plain > would let it
        // through.
        if (!(distance <= (videos ? videoLimit : photoLimit)))
            return;
        // A pair with text on either side joins only under this stricter test. At distance 0.3 two
        // photos without text join, but not if one has text; at 0.08 with equal hashes they join
        // either way.
        const bool strict = a.signature.hash == b.signature.hash && distance <= strictLimit;

        const auto first = textStatus(i);
        if (first == true) {
            if (strict)
                join(i, j);
            return;
        }
        bool pending = false;
        // An unknown status does not end the check: if j turns out to have text, the strict test
        // settles the pair at once. If j has none, the pair stays apart in this run, whatever the
        // distance.
        if (!first) {
            ask(i);
            pending = true;
        }
        const auto second = textStatus(j);
        if (second == true) {
            if (strict)
                join(i, j);
            return;
        }
        if (!second) {
            ask(j);
            return;
        }
        if (!pending)
            join(i, j);
    }

    QList<DuplicateGroup> groups()
    {
        std::map<int, QList<int>> sets;
        for (int i = 0; i < m_samples.size(); ++i)
            sets[root(i)].append(i);
        struct Made
        {
            DuplicateGroup group;
            qint64 reclaimable;
            QString id;
        };
        std::vector<Made> made;
        for (auto &[root, members] : sets) {
            if (members.size() < 2)
                continue;
            // Members arrive in list order, and the stable sort keeps that order between samples
            // keeperOrder ranks equal.
            std::stable_sort(members.begin(), members.end(),
                [this](int x, int y) { return keeperOrder(m_samples[x], m_samples[y]); });
            DuplicateGroup group;
            group.kind = DuplicateGroup::Kind::Similar;
            qint64 reclaimable = 0;
            for (int k = 0; k < members.size(); ++k) {
                group.itemIDs.append(m_samples[members[k]].id);
                // The first member counts as the one kept, so sizes 5, 3 and 2 in that order give
                // 5 reclaimable, not 10.
                if (k > 0)
                    reclaimable += m_samples[members[k]].size;
            }
            // Must come before the push_back, which moves the group's contents away.
            const QString id = duplicateGroupID(group);
            made.push_back({ std::move(group), reclaimable, id });
        }
        // Most reclaimable space first; the id breaks ties so that equal groups do not depend on
        // which sample happened to be their root.
        std::stable_sort(made.begin(), made.end(), [](const Made &x, const Made &y) {
            if (x.reclaimable != y.reclaimable)
                return x.reclaimable > y.reclaimable;
            return x.id < y.id;
        });
        QList<DuplicateGroup> result;
        for (auto &m : made)
            result.append(std::move(m.group));
        return result;
    }

private:
    // Three answers: text, no text, or empty for not known yet. A screenshot counts as text
    // whatever its confidence, and a confidence of exactly 0.5 does too.
    std::optional<bool> textStatus(int i)
    {
        if (m_text[size_t(i)])
            return m_text[size_t(i)];
        const DuplicateSample &s = m_samples[i];
        std::optional<bool> status;
        if (s.isScreenshot)
            status = true;
        else if (s.signature.textConfidence)
            status = *s.signature.textConfidence >= 0.5f;
        m_text[size_t(i)] = status;
        return status;
    }

    void ask(int i)
    {
        if (!m_interim)
            m_needsText.insert(m_samples[i].id);
    }

    // Links root to root. Pointing j itself at i would cut j off from the rest of its set whenever
    // j is not the root.
    void join(int i, int j)
    {
        const int ri = root(i);
        const int rj = root(j);
        if (ri != rj)
            m_parent[size_t(rj)] = ri;
    }

    const QList<DuplicateSample> &m_samples;
    bool m_interim;
    const PrintDistance &m_distance;
    std::vector<int> m_parent;
    std::vector<std::optional<bool>> m_text;
    std::vector<std::vector<float>> m_prints;
    std::vector<bool> m_hasPrint;
    QSet<QString> m_needsText;
};

} // namespace

int findRoot(int index, std::vector<int> &parent)
{
    int root = index;
    while (parent[size_t(root)] != root)
        root = parent[size_t(root)];
    int node = index;
    // Second walk: points the nodes passed on the way straight at the root, so later lookups are
    // short. With 3→2→1→0, looking up 3 leaves 3, 2 and 1 all pointing at 0.
    while (parent[size_t(node)] != root) {
        const int next = parent[size_t(node)];
        parent[size_t(node)] = root;
        node = next;
    }
    return root;
}

// A cancelled run returns an empty group list, the same as a run that found nothing, so the caller
// has to check for cancellation itself.
DuplicateGrouping groupDuplicates(
    const QList<DuplicateSample> &samples, bool interim, const Cancelled &cancelled, const PrintDistance &distance)
{
    if (samples.size() < 2)
        return QList<DuplicateGroup>();
    const auto isCancelled = [&cancelled] { return cancelled && cancelled(); };
    GroupingPass pass(samples, interim, distance);

    QHash<quint64, QList<int>> buckets;
    for (int i = 0; i < samples.size(); ++i)
        buckets[samples[i].signature.hash].append(i);
    for (const QList<int> &bucket : std::as_const(buckets)) {
        if (bucket.size() < 2)
            continue;
        for (int a = 0; a + 1 < bucket.size(); ++a) {
            if (isCancelled())
                return QList<DuplicateGroup>();
            // At most 40 followers per sample keeps a large bucket from costing every possible
            // pair. Samples further apart can still end up together through the ones between them.
            for (int b = a + 1; b < bucket.size() && b <= a + windowLength; ++b) {
                const int i = bucket[a];
                const int j = bucket[b];
                if (pass.root(i) == pass.root(j))
                    continue;
                pass.compare(i, j);
            }
        }
    }

    std::vector<int> byDate(size_t(samples.size()));
    for (int i = 0; i < samples.size(); ++i)
        byDate[size_t(i)] = i;
    // Undated samples sort first and equal among themselves, which keeps the ordering consistent
    // for the sort and the dated ones in one unbroken run.
    std::stable_sort(byDate.begin(), byDate.end(), [&samples](int x, int y) {
        const auto &dx = samples[x].date;
        const auto &dy = samples[y].date;
        if (!dx || !dy)
            return !dx && dy;
        return *dx < *dy;
    });
    for (size_t p = 0; p < byDate.size(); ++p) {
        if (isCancelled())
            return QList<DuplicateGroup>();
        const int i = byDate[p];
        if (!pass.hasPrint(i) || !samples[i].date)
            continue;
        const QDateTime limit = samples[i].date->addSecs(windowSeconds);
        // Dates ascend from here, so the first one past the limit ends the search. The limit is
        // inclusive: a sample at 12:00:00 still meets one at 12:15:00.
        for (size_t q = p + 1; q < byDate.size() && q <= p + windowLength; ++q) {
            const int j = byDate[q];
            if (!samples[j].date || *samples[j].date > limit)
                break;
            pass.compare(i, j);
        }
    }

    if (!pass.needsText().isEmpty() && !interim)
        return pass.needsText();
    return pass.groups();
}

// Groups and lists sharing an id become one: groups {a,b} and {c,d} with the list {b,c} give a
// single group of four in the first group's place. Sets made of lists alone follow after the
// groups.
QList<DuplicateGroup> mergeGroups(const QList<DuplicateGroup> &groups, const QList<QStringList> &lists,
    const std::function<bool(const QString &, const QString &)> &before)
{
    QList<QStringList> kept;
    for (const QStringList &list : lists) {
        if (list.size() >= 2)
            kept.append(list);
    }
    QHash<QString, int> numbers;
    QStringList names;
    // Gives ids consecutive numbers in order of first appearance, so they can index the parent
    // table.
    const auto number = [&](const QString &id) {
        auto it = numbers.constFind(id);
        if (it != numbers.constEnd())
            return *it;
        const int n = int(names.size());
        numbers.insert(id, n);
        names.append(id);
        return n;
    };
    std::vector<std::vector<int>> groupNumbers;
    for (const DuplicateGroup &group : groups) {
        std::vector<int> ns;
        for (const QString &id : group.itemIDs)
            ns.push_back(number(id));
        groupNumbers.push_back(std::move(ns));
    }
    std::vector<std::vector<int>> listNumbers;
    for (const QStringList &list : kept) {
        std::vector<int> ns;
        for (const QString &id : list)
            ns.push_back(number(id));
        listNumbers.push_back(std::move(ns));
    }
    std::vector<int> parent(size_t(names.size()));
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    const auto joinAll = [&parent](const std::vector<int> &ns) {
        for (size_t k = 1; k < ns.size(); ++k) {
            const int first = findRoot(ns[0], parent);
            const int other = findRoot(ns[k], parent);
            if (first != other)
                parent[size_t(other)] = first;
        }
    };
    for (const auto &ns : groupNumbers)
        joinAll(ns);
    for (const auto &ns : listNumbers)
        joinAll(ns);
    std::map<int, QStringList> sets;
    for (int n = 0; n < names.size(); ++n)
        sets[findRoot(n, parent)].append(names[n]);

    const auto madeOf = [&before](QStringList ids) {
        std::stable_sort(ids.begin(), ids.end(), before);
        DuplicateGroup group;
        group.kind = DuplicateGroup::Kind::Similar;
        group.itemIDs = std::move(ids);
        return group;
    };
    QList<DuplicateGroup> result;
    QSet<int> met;
    for (size_t g = 0; g < groupNumbers.size(); ++g) {
        if (groupNumbers[g].empty())
            continue;
        const int root = findRoot(groupNumbers[g][0], parent);
        if (met.contains(root))
            continue;
        met.insert(root);
        const QStringList &set = sets[root];
        // The set contains the group's own ids, so with distinct ids an equal size means nothing
        // was added, and the group passes through with its order and kind intact.
        if (set.size() == groups[qsizetype(g)].itemIDs.size())
            result.append(groups[qsizetype(g)]);
        else
            result.append(madeOf(set));
    }
    for (const auto &ns : listNumbers) {
        // Reading ns[0] relies on the filter above, which keeps only lists of two ids or more.
        const int root = findRoot(ns[0], parent);
        if (met.contains(root))
            continue;
        met.insert(root);
        result.append(madeOf(sets[root]));
    }
    return result;
}

} // namespace Qivo::DuplicateDetector
