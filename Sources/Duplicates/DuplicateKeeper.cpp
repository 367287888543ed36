// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace Qivo::DuplicateDetector {

namespace {

constexpr float scoreTolerance = 0.001f;

struct Scored
{
    KeeperCandidate candidate;
    float score = 0;
    std::map<DuplicateKeepReason, float> contributions;
    std::map<DuplicateKeepReason, float> values; // of the criteria that counted
};

// The smallest spread that counts, per criterion that counted for the group.
using Spreads = std::map<DuplicateKeepReason, float>;

// Members the criteria cannot tell apart: the one taken first goes first. A
// copy is made after the picture it copies (an edit saved as a new photo, an
// export, a picture saved from a message), and a copy that was only
// brightened or recompressed at a higher quality is often the larger file,
// so larger-first alone kept such a copy over its original. Equal dates
// leave it to keeperOrder (larger, then the id).
bool takenBefore(const KeeperCandidate &a, const KeeperCandidate &b)
{
    if (a.date == b.date)
        return false;
    if (!a.date || !b.date)
        return a.date.has_value();
    return *a.date < *b.date;
}

bool tieOrder(const KeeperCandidate &a, const KeeperCandidate &b)
{
    if (a.date != b.date)
        return takenBefore(a, b);
    return keeperOrder(a, b);
}

// A criterion counts between two members only where they differ by its
// smallest spread: a group's spread can count because of a third member (a
// blurred or halved copy) while the original and a brighter copy are as
// sharp as each other within the measurement's noise, and that noise must
// not decide between them. Between two members this is the group's own rule.
float pairScore(const Scored &a, const Scored &b, const Spreads &spreads)
{
    float score = 0;
    for (const auto &[reason, smallest] : spreads) {
        if (std::abs(a.values.at(reason) - b.values.at(reason)) >= smallest)
            score += a.contributions.at(reason);
    }
    return score;
}

// Scores within the tolerance are a tie that tieOrder decides. The
// tolerance is not transitive, so no sort that needs a strict weak order may
// use it: an insertion sort that moves a member only past those it strictly
// goes before keeps every tie in the order the grouping gave.
bool goesBefore(const Scored &a, const Scored &b, const Spreads &spreads)
{
    const float sa = pairScore(a, b, spreads);
    const float sb = pairScore(b, a, spreads);
    if (std::abs(sa - sb) > scoreTolerance)
        return sa > sb;
    return tieOrder(a.candidate, b.candidate);
}

template <typename Before> void insertionSort(std::vector<Scored> &members, const Before &before)
{
    for (size_t i = 1; i < members.size(); ++i) {
        size_t k = i;
        while (k > 0 && before(members[k], members[k - 1])) {
            std::swap(members[k], members[k - 1]);
            --k;
        }
    }
}

using Value = std::optional<float>;

} // namespace

DuplicateGroup chooseKeeper(const DuplicateGroup &group, const QList<KeeperCandidate> &candidates)
{
    if (group.itemIDs.isEmpty() || group.itemIDs.size() < 2)
        return group;
    QHash<QString, const KeeperCandidate *> byID;
    for (const KeeperCandidate &c : candidates) {
        if (!byID.contains(c.id))
            byID.insert(c.id, &c);
    }
    std::vector<Scored> members;
    for (const QString &id : group.itemIDs) {
        if (const auto *c = byID.value(id))
            members.push_back({ *c, 0, {}, {} });
    }
    if (members.size() < size_t(group.itemIDs.size()))
        return group;

    bool libraryScores = true;
    for (const Scored &m : members)
        libraryScores = libraryScores && m.candidate.libraryAesthetics.has_value();

    struct Criterion
    {
        DuplicateKeepReason reason;
        float weight;
        float smallestSpread;
        std::function<Value(const KeeperCandidate &)> value;
    };
    const std::vector<Criterion> criteria = {
        { DuplicateKeepReason::Faces, 0.4f, 0.08f,
            [](const KeeperCandidate &c) -> Value {
                if (!c.quality)
                    return std::nullopt;
                return c.quality->faces.value_or(0.0f);
            } },
        { DuplicateKeepReason::Sharpness, 0.25f, 0.15f,
            [](const KeeperCandidate &c) -> Value {
                if (!c.quality)
                    return std::nullopt;
                return std::log(1.0f + c.quality->sharpness);
            } },
        { DuplicateKeepReason::Aesthetics, 0.25f, libraryScores ? 0.04f : 0.08f,
            [libraryScores](const KeeperCandidate &c) -> Value {
                if (libraryScores)
                    return c.libraryAesthetics;
                if (!c.quality)
                    return std::nullopt;
                return c.quality->aesthetics;
            } },
        { DuplicateKeepReason::Resolution, 0.1f, 0.05f,
            [](const KeeperCandidate &c) -> Value {
                if (c.pixels <= 0)
                    return std::nullopt;
                return std::log(float(c.pixels));
            } },
    };

    Spreads spreads;
    for (const Criterion &criterion : criteria) {
        if (criterion.reason == DuplicateKeepReason::Faces) {
            bool anyFace = false;
            for (const Scored &m : members)
                anyFace = anyFace || (m.candidate.quality && m.candidate.quality->faces);
            if (!anyFace)
                continue;
        }
        std::vector<float> values;
        bool complete = true;
        for (const Scored &m : members) {
            const Value v = criterion.value(m.candidate);
            if (!v) {
                complete = false;
                break;
            }
            values.push_back(*v);
        }
        if (!complete)
            continue;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const float low = *lo;
        const float spread = *hi - low;
        if (!(spread >= criterion.smallestSpread))
            continue;
        spreads[criterion.reason] = criterion.smallestSpread;
        for (size_t k = 0; k < members.size(); ++k) {
            const float c = criterion.weight * (values[k] - low) / spread;
            members[k].score += c;
            members[k].contributions[criterion.reason] = c;
            members[k].values[criterion.reason] = values[k];
        }
    }

    // Nothing counted: the first taken goes first, members taken at the same
    // time stay as the group had them, and a group that stays as it was
    // keeps its reason.
    if (spreads.empty()) {
        insertionSort(members, [](const Scored &a, const Scored &b) { return takenBefore(a.candidate, b.candidate); });
    } else {
        insertionSort(members, [&spreads](const Scored &a, const Scored &b) { return goesBefore(a, b, spreads); });
    }
    DuplicateGroup result;
    result.kind = group.kind;
    for (const Scored &m : members)
        result.itemIDs.append(m.candidate.id);
    if (spreads.empty())
        return result.itemIDs == group.itemIDs ? group : result;
    const auto &table = members.front().contributions;
    std::optional<DuplicateKeepReason> reason;
    float largest = 0;
    for (const auto &[criterion, contribution] : table) {
        if (!reason || contribution > largest) {
            reason = criterion;
            largest = contribution;
        }
    }
    result.keepReason = reason;
    return result;
}

} // namespace Qivo::DuplicateDetector
