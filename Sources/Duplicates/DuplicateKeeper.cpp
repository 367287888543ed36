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
};

// Scores within the tolerance are a tie that keeperOrder decides. The
// tolerance is not transitive, so no sort that needs a strict weak order may
// use it: an insertion sort that moves a member only past those it strictly
// goes before keeps every tie in the order the grouping gave.
bool goesBefore(const Scored &a, const Scored &b)
{
    if (std::abs(a.score - b.score) > scoreTolerance)
        return a.score > b.score;
    return keeperOrder(a.candidate, b.candidate);
}

void insertionSort(std::vector<Scored> &members)
{
    for (size_t i = 1; i < members.size(); ++i) {
        size_t k = i;
        while (k > 0 && goesBefore(members[k], members[k - 1])) {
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
            members.push_back({ *c, 0, {} });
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
        for (size_t k = 0; k < members.size(); ++k) {
            const float c = criterion.weight * (values[k] - low) / spread;
            members[k].score += c;
            members[k].contributions[criterion.reason] = c;
        }
    }

    bool anyScore = false;
    for (const Scored &m : members)
        anyScore = anyScore || m.score > 0;
    if (!anyScore)
        return group;

    insertionSort(members);
    DuplicateGroup result;
    result.kind = group.kind;
    for (const Scored &m : members)
        result.itemIDs.append(m.candidate.id);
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
