#pragma once

#include "ParticipantListScreen.h"
#include "SandboxStation.h"
#include "ScanToPrint.h"

#include <QDir>
#include <QTest>

#include <memory>

namespace lanyardo::test {

// The check-in desk as its tests need it: a station against the sandbox
// platform (SandboxStation), signed in with the demo account and the offline
// cache open as at the program's start, the printers the test chooses, and the
// participant screen opened on an event. Prints that reach no printer land as
// PDF files in the station's temporary folder (the viewer fallback).
struct DeskFixture : SandboxStation {
    using SandboxStation::SandboxStation;

    // Signed in, the cache open: the desk can open.
    void openDesk()
    {
        signIn();
        await(station()->cache()->openCache());
    }

    // The screen for an event, opened and loaded; scan-to-print polls only
    // when a test runs them, unless it asks for a shorter interval.
    std::unique_ptr<ParticipantListScreen> openScreen(const QJsonValue& eventId, int pollMs = 3600000)
    {
        auto screen = std::make_unique<ParticipantListScreen>(station());
        screen->scan()->setTiming(pollMs, pollMs);
        screen->setEventRecord(event(eventId));
        screen->start();
        if (!QTest::qWaitFor([&] { return !screen->loading(); }, 30000))
            qFatal("the participants did not load");
        return screen;
    }
    std::unique_ptr<ParticipantListScreen> openScreen() { return openScreen(platform.smallEventId()); }

    // The badges the PDF viewer fallback has written (a batch's as one file), oldest first.
    QStringList viewerFiles() const
    {
        return QDir(env->tempDir.path())
            .entryList({QStringLiteral("lanyardo-badge-*.pdf"), QStringLiteral("lanyardo-badges-*.pdf")}, QDir::Files,
                       QDir::Time | QDir::Reversed);
    }
    QString viewerFilePath(const QString& name) const { return env->tempDir.filePath(name); }
};

} // namespace lanyardo::test
