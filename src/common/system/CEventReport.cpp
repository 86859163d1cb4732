/*
 * Reports become logger records under a category name. The formatted overload builds the text and
 * offsets the event id by 5000, then hands the report to the plain overload. The plain overload
 * applies duplicate suppression and the level threshold before calling LogCategory. All instances
 * share one map from duplicate key to expiry time. It is created by the first constructor and
 * deleted by the last destructor, and the class lock guards both the map and the count.
 */
#include "common/system/CEventReport.h"

#include <cstdarg>
#include <cstdio>

#include "compat/threads/CAutoLock.h"
#include "compat/time/Clocks.h"
#include "compat/system/Logger.h"

namespace {

// The array index is the category number. Index 0 is also used for any number at or above
// kCategoryCount.
const char* const categories[CEventReport::kCategoryCount] = {
    "eNotProvided",       "eRecorder",        "eScavenger",          "eDatabase",        "eUser",
    "eMJPGViewer",        "eRemoteFileViewer", "eFootageBuilder",    "eLogger",          "eCaptureThreadComm",
    "ePos",               "eSerialPort",      "eProfiler",           "eSentinel",        "eOffsiteBackup",
    "eMPEGViewer",        "eNetworkDriveHandler", "eAlarmHandler",   "eIntegrity",       "eMpegMotion",
    "eCompressor",        "eFootageCheckor",  "eSMTP",               "eComArtAPI",       "eCameraControl",
    "eAudioCapture",      "eAudioFootageBuilder", "eAudioPlay",      "eSvcOrvexUpdate",  "ePOSReporter",
    "eSvcSQLManager",     "eLogFile",         "eUtility",            "eLumaview",        "eScheduledReboot",
    "eFileSystem",        "eOrvexMaintenance", "eHTTP",              "eSvcRelayServer",  "eExportDataIndex",
    "eSVCBNW",            "eSVCBNWTrayApp",   "eOrvexArchive",       "eSVCOrvex",
};

// Keeps the ids of formatted reports apart from plain ones, so their duplicate keys differ even
// for the same id.
constexpr unsigned int kFormattedEventIdOffset = 5000;

}  // namespace

CClassLocker CEventReport::c_oClassLocker;
int CEventReport::c_nRefCount = 0;
std::map<std::string, ULONGLONG>* CEventReport::c_pEventHash = nullptr;

CEventReport::CEventReport(eApplication) : m_nReportingThreshold(2) {
  CAutoLock lock(c_oClassLocker, 1);
  ++c_nRefCount;
  // Only the first live instance creates the map.
  if (!c_pEventHash) c_pEventHash = new std::map<std::string, ULONGLONG>();
}

CEventReport::~CEventReport() {
  CAutoLock lock(c_oClassLocker, 1);
  // When the last instance goes, the map goes too, and IsEventLingering then answers FALSE.
  if (--c_nRefCount <= 0) {
    c_nRefCount = 0;
    delete c_pEventHash;
    c_pEventHash = nullptr;
  }
}

const char* CEventReport::CategoryName(unsigned short category) {
  // Example: category 44 is out of range and reads as "eNotProvided".
  return categories[category < kCategoryCount ? category : 0];
}

std::string CEventReport::DuplicateKey(const char* message, unsigned short category, unsigned int eventId,
                                       unsigned short priority) {
  const char* text = message ? message : "";
  // The first pass only measures; n + 1 leaves room for the terminator, which resize then drops.
  // Example: ("disk full", 3, 7, 1) gives "disk full|3|7|1".
  const int n = snprintf(nullptr, 0, "%s|%hu|%lu|%hu", text, category, (unsigned long)eventId, priority);
  if (n <= 0) return std::string();
  std::string key((size_t)n + 1, '\0');
  snprintf(key.data(), key.size(), "%s|%hu|%lu|%hu", text, category, (unsigned long)eventId, priority);
  key.resize((size_t)n);
  return key;
}

BOOL CEventReport::IsEventLingering(const char* key, int seconds) {
  return IsEventLingering(key, seconds, GetTickCount());
}

BOOL CEventReport::IsEventLingering(const char* key, int seconds, ULONGLONG now) {
  CAutoLock lock(c_oClassLocker, 1);
  if (!c_pEventHash || !key) return FALSE;
  // An entry is dropped only when now is past its expiry, so a key still lingers at exactly its
  // expiry time.
  for (auto it = c_pEventHash->begin(); it != c_pEventHash->end();) {
    if (now > it->second)
      it = c_pEventHash->erase(it);
    else
      ++it;
  }
  // A lingering key keeps its first expiry. Example: seconds 30 at now 1000 records 31000; a call
  // at 31000 answers TRUE, and one at 31001 drops it, answers FALSE and records 61001.
  if (c_pEventHash->count(key)) return TRUE;
  // 64-bit arithmetic throughout: neither a long uptime nor a long window can wrap the expiry.
  const ULONGLONG window = seconds > 0 ? (ULONGLONG)seconds * 1000u : 0;
  (*c_pEventHash)[key] = now + window;
  return FALSE;
}

int CEventReport::ReportEvent(const char* file, int line, const char* function, const char* message,
                              unsigned short category, unsigned int eventId, unsigned short priority,
                              int lingerSeconds, unsigned short level) {
  // An empty message is refused before any key is recorded.
  if (!message || !*message) return 0;
  // Suppression runs before the level test, so a report above the threshold still records its key
  // and can suppress a later one.
  if (lingerSeconds > 0) {
    const std::string key = DuplicateKey(message, category, eventId, priority);
    if (IsEventLingering(key.c_str(), lingerSeconds)) return 0;
  }
  if (level > m_nReportingThreshold) return 0;
  LogCategory(CategoryName(category), file, line, function, priority, "%s", message);
  return 1;
}

int CEventReport::ReportEvent(const char* file, int line, const char* function, unsigned short category,
                              unsigned int eventId, unsigned short priority, int lingerSeconds,
                              unsigned short level, const char* format, ...) {
  // vsnprintf truncates to 4095 characters. A null or empty format leaves the message empty, which
  // the plain overload refuses with 0.
  char message[4096];
  message[0] = '\0';
  if (format && *format) {
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  return ReportEvent(file, line, function, message, category, eventId + kFormattedEventIdOffset, priority,
                     lingerSeconds, level);
}

int CEventReport::GetAppPath(int, char*, unsigned int) {
  // This logs at level 2 and reports nothing.
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "CEventReport::GetAppPath: should be called");
  return 0;
}

int CEventReport::AddEventSource() {
  LogOutputLevel(2, __FILE__, __LINE__, __func__, "CEventReport::AddEventSource: should be called");
  return 0;
}

int ReportEvent(const char* file, int line, const char* function, const char* message, unsigned short category,
                unsigned int /*eventId: the record has no field for it*/, unsigned short priority) {
  // A null message is written as an empty one, and eventId is unused.
  LogCategory(CEventReport::CategoryName(category), file, line, function, priority, "%s", message ? message : "");
  return 1;
}
