#include "compat/system/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-journal.h>

#include "compat/system/Redirect.h"

int gRuntimeLogLevel = 7;
unsigned char g_bLogOutputToConsole = 1;

namespace {

const char* const kAssertScript = "/opt/Dunmere/ORVEX/bin/assert_dlg.py";

const char* const prio_txt[8] = {"PRIORITY=LOG_EMERG", "PRIORITY=LOG_ALERT", "PRIORITY=LOG_CRIT",
                                 "PRIORITY=LOG_ERR",   "PRIORITY=LOG_WARNING", "PRIORITY=LOG_NOTICE",
                                 "PRIORITY=LOG_INFO",  "PRIORITY=LOG_DEBUG"};

const char* LevelTag(int level) {
  switch (level) {
    case 4: return "WRN";
    case 6: return "INF";
    case 7: return "DGB";
    default: return "ERR";
  }
}

const char* BaseName(const char* file) {
  if (!file) return "";
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

int JournaldSend(const char* codeFile, const char* codeLine, const char* function, const char* priority,
                 const char* category, const char* message) {
  // Every field goes through "%s" so that a percent sign in a message is stored as it is.
  return sd_journal_send_with_location(codeFile, codeLine, function, "%s", priority, "%s", category, "%s",
                                       message, nullptr);
}

std::atomic<JournalSendFn> g_journalSend{&JournaldSend};
// The journal's last failure code already reported: a machine without journald must not
// get an error line after every log line.
std::atomic<int> g_lastJournalError{0};

}  // namespace

void SetJournalSend(JournalSendFn fn) { g_journalSend.store(fn ? fn : &JournaldSend); }

static void LogCategoryV(const char* category, const char* file, int line, const char* function, int level,
                         const char* format, va_list args) {
  char categoryField[64];
  char fileField[128];
  char lineField[64];
  char messageField[2048];
  snprintf(categoryField, sizeof categoryField, "CATEGORY=%s", category ? category : "");
  snprintf(fileField, sizeof fileField, "CODE_FILE=%s", BaseName(file));
  snprintf(lineField, sizeof lineField, "CODE_LINE=%d", line);
  memcpy(messageField, "MESSAGE=", 8);
  messageField[8] = '\0';
  if (format) vsnprintf(messageField + 8, 2040, format, args);

  // Levels are 0..7; anything else is clamped rather than read past the table.
  if (level < 0) level = 0;
  if (level > 7) level = 7;
  int r = g_journalSend.load()(fileField, lineField, function ? function : "", prio_txt[level], categoryField,
                               messageField);
  if (r != 0 && g_lastJournalError.exchange(r) != r) {
    // The journal reports a negative errno; print the text of the error it stands for.
    printf("error: %d, %s\n", r, strerror(r < 0 ? -r : r));
  }
}

void LogCategory(const char* category, const char* file, int line, const char* function, int level,
                 const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogCategoryV(category, file, line, function, level, format, args);
  va_end(args);
}

int LogOutputLevel(int level, const char* file, int line, const char* function, const char* format, ...) {
  if (level > gRuntimeLogLevel) return 0;
  const char* base = BaseName(file);

  // The message is formatted once on its own, so the journal gets its full length (up to
  // 2039 characters) whatever the console prefix takes from the 2047 of the console line.
  char message[2048];
  va_list args;
  va_start(args, format);
  message[0] = '\0';
  if (format) vsnprintf(message, sizeof message, format, args);
  va_end(args);

  LogCategory("eGeneric", file, line, function, level, "%s", message);

  char text[2048];
  if (g_bLogOutputToConsole) {
    int prefix = snprintf(text, sizeof text, "%s: (%s:%d) ", LevelTag(level), base, line);
    if (prefix < 0) prefix = 0;
    if (prefix > (int)sizeof text - 1) prefix = sizeof text - 1;
    // The whole line, prefix and message, is cut to 2047 characters.
    size_t room = sizeof text - 1 - prefix;
    size_t n = strnlen(message, room);
    // puts ends the line; a message's own trailing line ends would print as blank lines.
    while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) --n;
    memcpy(text + prefix, message, n);
    text[prefix + n] = '\0';
    puts(text);
  }

  if (level == 2) {
    const std::string script = RedirectPath(kAssertScript);
    snprintf(text, sizeof text, "\"%s\" \"%s\" %d", script.c_str(), base, line);
    fflush(stdout);
    int status = system(text);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) printf("Fail to launch UI App %s\n", text);
  }
  return 0;
}
