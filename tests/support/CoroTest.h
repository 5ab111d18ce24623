#pragma once

#include "RunTask.h"

#include <chrono>

namespace lanyardo::test {

// Runs a task to completion on a nested event loop, rethrowing its error.
// Gives up after `timeoutMs` so that a hung task fails the test instead of hanging it.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 30000)
{
    return runTask(std::move(task), std::chrono::milliseconds(timeoutMs));
}

} // namespace lanyardo::test
