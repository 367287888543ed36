// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/OperationPhase.h"

namespace Qivo::DesignSystem {

// Reads the payload out of the phase's variant and compares two phases. Each accessor asks for the
// alternative it needs with get_if, so a phase in another case gives empty text instead of
// throwing. Equality compares the kinds first and then just the texts that kind carries.
QString OperationPhase::headline() const
{
    const auto *summary = std::get_if<OperationSummary>(&m_value);
    return summary ? summary->headline : QString();
}

QString OperationPhase::detail() const
{
    const auto *summary = std::get_if<OperationSummary>(&m_value);
    return summary ? summary->detail : QString();
}

QString OperationPhase::message() const
{
    const auto *failed = std::get_if<Failed>(&m_value);
    return failed ? failed->message : QString();
}

namespace {
bool sameText(const QString &a, const QString &b)
{
    // The cheap exact match comes first, and copies are normalized only when it fails. U+00E9
    // equals e followed by U+0301.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

bool OperationPhase::operator==(const OperationPhase &other) const
{
    if (kind() != other.kind())
        return false;
    switch (kind()) {
    case Kind::Succeeded:
        return sameText(headline(), other.headline()) && sameText(detail(), other.detail());
    case Kind::Failed:
        return sameText(message(), other.message());
    case Kind::Idle:
    case Kind::Running:
        return true;
    }
    return false;
}

} // namespace Qivo::DesignSystem

#include "moc_OperationPhase.cpp"
