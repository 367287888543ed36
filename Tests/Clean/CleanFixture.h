// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScriptedMediaPort.h"

#include "Clean/CleanModel.h"
#include "Platform/Settings/Settings.h"

#include <QPromise>
#include <QTemporaryDir>

#include <memory>

namespace QivoTest {

// The two crash-log operations, answered when the test says: a summary, or
// none for `failure`.
struct LogFakes
{
    using Answer = std::optional<Qivo::DiagnosticLogs::Summary>;
    using Result = Qivo::DeviceResult<Qivo::DiagnosticLogs::Summary>;
    int measureCalls = 0, clearCalls = 0;
    Answer measureAnswer, clearAnswer;
    Qivo::DeviceError failure = Qivo::deviceError(Qivo::DeviceError::Kind::Locked, QStringLiteral("lockdownd"));
    // Answer at once rather than when told.
    bool clearAtOnce = false;
    std::shared_ptr<QPromise<Result>> measuring, clearing;

    Qivo::CleanModel::LogOperation measureOp()
    {
        return [this](const QString &) {
            ++measureCalls;
            measuring = std::make_shared<QPromise<Result>>();
            measuring->start();
            return measuring->future();
        };
    }
    Qivo::CleanModel::LogOperation clearOp()
    {
        return [this](const QString &) {
            ++clearCalls;
            clearing = std::make_shared<QPromise<Result>>();
            clearing->start();
            QFuture<Result> future = clearing->future();
            if (clearAtOnce)
                answerClear();
            return future;
        };
    }
    void answer(const std::shared_ptr<QPromise<Result>> &promise, const Answer &value) const
    {
        if (!promise)
            return;
        const QFuture<Result> future = promise->future();
        promise->addResult(value ? Result(*value) : Result(failure));
        promise->finish();
        finish(future);
    }
    void answerMeasure() { answer(measuring, measureAnswer); }
    void answerClear() { answer(clearing, clearAnswer); }
};

// A clean model on a phone "A" with its crash logs measured, and a scripted
// media model beside it.
struct CleanRig
{
    std::unique_ptr<Qivo::Settings> settings = Qivo::Settings::inMemory();
    LogFakes logs;
    Qivo::CleanModel model { *settings, logs.measureOp(), logs.clearOp() };
    ScriptedMediaPort media;
    QTemporaryDir folder;

    explicit CleanRig(Qivo::DiagnosticLogs::Summary measured = { 5, 40'000 })
    {
        logs.clearAtOnce = true;
        logs.clearAnswer = Qivo::DiagnosticLogs::Summary { 0, 0 };
        model.updateDevice(QStringLiteral("A"));
        logs.measureAnswer = measured;
        model.measureLogsIfNeeded();
        logs.answerMeasure();
    }

    // Runs to the end and tells whether the run's future finished.
    bool run(bool includeDuplicates = true, bool withFolder = true)
    {
        return finish(model.runClean(
            media, includeDuplicates, withFolder ? std::optional(folder.path()) : std::optional<QString>()));
    }
};

} // namespace QivoTest
