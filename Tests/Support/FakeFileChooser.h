// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's file chooser for a test: records what a page asks and
// lets the test answer, as the desktop's chooser would, later. Installed for
// its lifetime; the process has no chooser again afterwards.
#include "Platform/FileChooser/FileChooser.h"

#include <QList>
#include <QPointer>

namespace QivoTest {

class FakeFileChooser : public Qivo::FileChooser
{
public:
    FakeFileChooser() { Qivo::FileChooser::setApplication(this); }
    ~FakeFileChooser() override { Qivo::FileChooser::setApplication(nullptr); }
    FakeFileChooser(const FakeFileChooser &) = delete;
    FakeFileChooser &operator=(const FakeFileChooser &) = delete;

    void ask(const Qivo::FileChoiceRequest &request, QObject *receiver, Qivo::FileChoiceDone done) override
    {
        if (m_done)
            answer(std::nullopt);
        requests.append(request);
        m_receiver = receiver;
        m_done = std::move(done);
    }

    bool pending() const { return bool(m_done); }
    // Answers the open request: the paths chosen, or none for a cancel.
    void answer(const std::optional<QStringList> &paths)
    {
        Qivo::FileChoiceDone done = std::move(m_done);
        m_done = nullptr;
        if (done && m_receiver)
            done(paths);
    }

    QList<Qivo::FileChoiceRequest> requests;

private:
    QPointer<QObject> m_receiver;
    Qivo::FileChoiceDone m_done;
};

} // namespace QivoTest
