#pragma once

#include "Completion.h"
#include "Error.h"
#include "SettingsRecords.h"

#include <QTimer>

namespace lanyardo {

// One request waiting for the print service's answer.
class PendingAnswer : public Completion {
public:
    void resolve(Json value)
    {
        if (isDone())
            return;
        timer.stop();
        result = std::move(value);
        complete();
    }
    void reject(QString message, Error::Kind kind = Error::Kind::Generic)
    {
        if (isDone())
            return;
        timer.stop();
        failed = true;
        error = std::move(message);
        errorKind = kind;
        complete();
    }

    Json result;
    QString error;
    Error::Kind errorKind = Error::Kind::Generic;
    bool failed = false;
    bool sent = false; // the frame has left: from now on the service may act on it
    QTimer timer;      // the answer's time limit
};

} // namespace lanyardo
