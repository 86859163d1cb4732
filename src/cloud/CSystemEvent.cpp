/*
 * Pairs CreateEvent with a check of the last error to tell a newly created event from an opened
 * one; the destructor closes only a created one.
 */
#include "cloud/CSystemEvent.h"

#include "compat/threads/Events.h"

CSystemEvent::CSystemEvent(const char* name) : m_hEvent(nullptr), m_bAlreadyExisted(0) {
  // Cleared first so the check below sees only CreateEvent's own error.
  SetLastError(0);
  m_hEvent = CreateEvent(nullptr, FALSE, FALSE, name);
  m_bAlreadyExisted = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
}

CSystemEvent::~CSystemEvent() {
  if (m_hEvent && !m_bAlreadyExisted) CloseHandle(m_hEvent);
}
