#pragma once

#include <QLoggingCategory>

// The participant screen and its parts.
Q_DECLARE_LOGGING_CATEGORY(lcParticipants)
