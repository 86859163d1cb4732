/*
 * Holds a version as three long numbers. They are read from text by ParseString or from a file by
 * the constructor, written back as text by Format into the object's own buffer, compared number by
 * number, and stepped with roll-over between revision, minor and major. A number that could not be
 * read is -1, which IsValid rejects.
 */
#include "common/system/CVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/system/getVersionL.h"
#include "compat/system/Logger.h"

CVersion::CVersion(const CVersion* other) {
  // A null source leaves 0.00.0000, and the text buffer is never copied.
  if (!other) return;
  m_nMajor = other->m_nMajor;
  m_nMinor = other->m_nMinor;
  m_nRevision = other->m_nRevision;
}

CVersion::CVersion(const char* file) {
  if (!file) {
    snprintf(m_szText, sizeof m_szText, "%s", ORVEX_OWN_VERSION);
  } else if (!getVersionL(file, m_szText, sizeof m_szText)) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Fail to get version for: %s", file);
    m_nMajor = m_nMinor = m_nRevision = -1;
    return;
  }
  ParseString(m_szText);
}

int CVersion::ParseString(const char* text) {
  m_nMajor = m_nMinor = m_nRevision = -1;
  if (!text) return 0;
  char copy[13] = {0};
  // At most 12 characters are read, and the zeroed array keeps the copy terminated.
  strncpy(copy, text, sizeof copy - 1);
  if (!copy[0]) return 0;  // no major number to read: all three stay -1
  char* rest = copy;
  char* part = strsep(&rest, ".");
  // A non-numeric part reads as 0. "12.49.0000" gives 12, 49, 0; "7" gives 7, -1, -1 and returns
  // 0; "7.3" gives 7, 3, 0 and returns 1.
  m_nMajor = strtol(part, nullptr, 10);
  part = rest ? strsep(&rest, ".") : nullptr;
  if (!part) return 0;
  m_nMinor = strtol(part, nullptr, 10);
  part = rest ? strsep(&rest, ".") : nullptr;
  m_nRevision = part ? strtol(part, nullptr, 10) : 0;
  return 1;
}

CVersion& CVersion::FromString(const char* text) {
  m_nMajor = m_nMinor = m_nRevision = 0;
  ParseString(text);
  return *this;
}

char* CVersion::Format() {
  memset(m_szText, 0, sizeof m_szText);
  snprintf(m_szText, sizeof m_szText, "%ld.%02ld.%04ld", m_nMajor, m_nMinor, m_nRevision);
  return m_szText;
}

int CVersion::Compare(const CVersion& o) const {
  if (m_nMajor != o.m_nMajor) return m_nMajor < o.m_nMajor ? -1 : 1;
  if (m_nMinor != o.m_nMinor) return m_nMinor < o.m_nMinor ? -1 : 1;
  if (m_nRevision != o.m_nRevision) return m_nRevision < o.m_nRevision ? -1 : 1;
  return 0;
}

long CVersion::Increment() {
  // Returns the revision before the step. 1.02.9999 becomes 1.03.0000 and returns 2; 1.99.9999
  // becomes 2.00.0000 and returns 99.
  if (m_nRevision < MAX_REVISION) return m_nRevision++;
  m_nRevision = 0;
  long minor = m_nMinor;
  if (m_nMinor < MAX_MINOR) {
    ++m_nMinor;
  } else {
    m_nMinor = 0;
    ++m_nMajor;
  }
  return minor;
}

long CVersion::Decrement() {
  // 1.00.0000 steps to 0.99.9999 and returns 1.
  if (m_nRevision > 0) return m_nRevision--;
  if (m_nMinor > 0) {
    m_nRevision = MAX_REVISION;
    return m_nMinor--;
  }
  long major = m_nMajor;
  if (m_nMajor > 0) {
    m_nRevision = MAX_REVISION;
    m_nMinor = MAX_MINOR;
    --m_nMajor;
  } else {
    // Nothing below 0.0.0.
    m_nMajor = m_nMinor = m_nRevision = 0;
  }
  return major;
}

CVersion& CVersion::operator++() {
  Increment();
  return *this;
}

CVersion CVersion::operator++(int) {
  // The copy carries only the numbers, not the text.
  CVersion before(this);
  Increment();
  return before;
}

CVersion& CVersion::operator--() {
  Decrement();
  return *this;
}

CVersion CVersion::operator--(int) {
  CVersion before(this);
  Decrement();
  return before;
}
