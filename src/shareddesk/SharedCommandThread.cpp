/*
 * Builds a one-thread pool that keeps its thread, starting with an unconnected session.
 */
#include "SharedCommandThread.h"

namespace lanyardo {

SharedCommandThread::SharedCommandThread()
    : m_session(std::make_shared<SharedSession>())
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

} // namespace lanyardo
