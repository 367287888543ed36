// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <variant>

namespace Qivo::DesignSystem {

// The short result a finished operation leaves behind.
struct OperationSummary
{
    QString headline;
    QString detail;
    bool operator==(const OperationSummary &) const = default;
};

// The one progress state every feature model reports. Cases in this order:
// succeeded (a summary), failed (a localized message), idle, running.
// Models hold it in a property whose setter emits only when the value
// differs by operator==, so re-setting `running` updates no view.
class OperationPhase
{
    Q_GADGET
    QML_VALUE_TYPE(operationPhase)
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(bool isRunning READ isRunning CONSTANT)
    Q_PROPERTY(QString headline READ headline CONSTANT)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    enum class Kind { Succeeded, Failed, Idle, Running };
    Q_ENUM(Kind)

    struct Failed
    {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };
    struct Running
    {
        bool operator==(const Running &) const = default;
    };

    OperationPhase() = default; // idle
    static OperationPhase idle() { return OperationPhase(Idle {}); }
    static OperationPhase running() { return OperationPhase(Running {}); }
    static OperationPhase succeeded(OperationSummary summary) { return OperationPhase(std::move(summary)); }
    static OperationPhase failed(QString message) { return OperationPhase(Failed { std::move(message) }); }

    Kind kind() const { return Kind(m_value.index()); }
    bool isRunning() const { return kind() == Kind::Running; }
    // Payload accessors; empty text for the other cases.
    QString headline() const;
    QString detail() const;
    QString message() const;

    // Same case and payload; texts compare canonically (NFC), so composed and
    // decomposed accents are equal.
    bool operator==(const OperationPhase &other) const;

private:
    using Value = std::variant<OperationSummary, Failed, Idle, Running>;
    explicit OperationPhase(Value value)
        : m_value(std::move(value))
    {
    }
    Value m_value = Idle {};
};

} // namespace Qivo::DesignSystem

Q_DECLARE_METATYPE(Qivo::DesignSystem::OperationPhase)
