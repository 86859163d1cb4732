// The recorder's event log: a report (source position, message, category, event id,
// priority) becomes one journal record under the category's name, with optional duplicate
// suppression for a number of seconds.
#pragma once

#include <map>
#include <string>

#include "compat/threads/CClassLocker.h"
#include "compat/system/Win32Types.h"

class CEventReport {
 public:
  // Which program reports; accepted for the callers' sake and not used.
  enum eApplication { eStreamServer = 0 };

  // Number of category names; a category at or above it reports as "eNotProvided".
  static constexpr unsigned short kCategoryCount = 44;

  explicit CEventReport(eApplication application = eStreamServer);
  virtual ~CEventReport();
  CEventReport(const CEventReport&) = delete;
  CEventReport& operator=(const CEventReport&) = delete;

  // Writes the record under categories[category] at the given priority. Returns 1 when it
  // was written; 0 for an empty message, for a duplicate of a report made less than
  // lingerSeconds ago (same message, category, event id and priority; only when
  // lingerSeconds > 0), or when level is above the threshold (2).
  int ReportEvent(const char* file, int line, const char* function, const char* message, unsigned short category,
                  unsigned int eventId, unsigned short priority, int lingerSeconds, unsigned short level);
  // The message formatted printf-style (at most 4095 characters), reported with eventId + 5000.
  int ReportEvent(const char* file, int line, const char* function, unsigned short category, unsigned int eventId,
                  unsigned short priority, int lingerSeconds, unsigned short level, const char* format, ...)
      __attribute__((format(printf, 10, 11)));

  // Placeholders of the Windows event-source registration: log at the critical level, return 0.
  int GetAppPath(int, char*, unsigned int);
  int AddEventSource();

  // Whether the duplicate key was reported less than `seconds` ago; when not, it is recorded
  // with its expiry (now + seconds). Expired keys are dropped first. Expiries are kept on the
  // 64-bit millisecond clock, so they never wrap. Without a live instance there is no map and
  // nothing lingers.
  static BOOL IsEventLingering(const char* key, int seconds);
  static BOOL IsEventLingering(const char* key, int seconds, ULONGLONG now);

  // The duplicate key "%s|%hu|%lu|%hu" of (message, category, event id, priority).
  static std::string DuplicateKey(const char* message, unsigned short category, unsigned int eventId,
                                  unsigned short priority);
  // The record's category name: categories[category], "eNotProvided" when out of range.
  static const char* CategoryName(unsigned short category);

 private:
  unsigned short m_nReportingThreshold;

  static CClassLocker c_oClassLocker;
  static int c_nRefCount;
  static std::map<std::string, ULONGLONG>* c_pEventHash;
};

// The record alone: no suppression, no threshold. Returns 1.
int ReportEvent(const char* file, int line, const char* function, const char* message, unsigned short category,
                unsigned int eventId, unsigned short priority);
