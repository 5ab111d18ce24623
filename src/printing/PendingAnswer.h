#pragma once

#include "Completion.h"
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
    void reject(QString message)
    {
        if (isDone())
            return;
        timer.stop();
        failed = true;
        error = std::move(message);
        complete();
    }

    Json result;
    QString error;
    bool failed = false;
    QTimer timer; // the answer's time limit
};

} // namespace lanyardo
