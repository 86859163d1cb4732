// The one logging call of the system: a console line on standard output and a structured
// entry in the systemd journal.
#pragma once

// Threshold: a message whose level is above it is dropped (syslog levels 0..7).
extern int gRuntimeLogLevel;
// When 0 the console line is not produced; the journal entry still is.
extern unsigned char g_bLogOutputToConsole;

// Logs one message: journal entry (category "eGeneric") first, then the console line
// "<TAG>: (<basename>:<line>) <message>" cut to 2047 characters. Level 2 also runs the
// assert command. The result carries no meaning.
int LogOutputLevel(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Writes the journal entry alone, under the given category.
void LogCategory(const char* category, const char* file, int line, const char* function, int level,
                 const char* format, ...) __attribute__((format(printf, 6, 7)));

// Where journal entries go. Each argument is a complete "NAME=value" field (code file and
// line, priority, category, message) plus the function name; a non-zero result is a
// negative errno. The default sends to journald; tests install their own to read entries.
typedef int (*JournalSendFn)(const char* codeFileField, const char* codeLineField, const char* function,
                             const char* priorityField, const char* categoryField, const char* messageField);
void SetJournalSend(JournalSendFn fn);  // null restores the journald sender

#define ORVEX_LOG(level, ...) LogOutputLevel((level), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ORVEX_LOG_E(...) ORVEX_LOG(3, __VA_ARGS__)
#define ORVEX_LOG_W(...) ORVEX_LOG(4, __VA_ARGS__)
#define ORVEX_LOG_I(...) ORVEX_LOG(6, __VA_ARGS__)
// A failed internal expectation: logged, and execution goes on as if it had held.
#define ORVEX_ASSERT_IGNORED() LogOutputLevel(3, __FILE__, __LINE__, __func__, "ORVEX Ignored Assert")
#define ORVEX_ASSERT(cond) \
  do {                     \
    if (!(cond)) ORVEX_ASSERT_IGNORED(); \
  } while (0)
// A function with no implementation on this platform.
#define ORVEX_NOT_IMPLEMENTED() LogOutputLevel(3, __FILE__, __LINE__, __func__, "Not Implemented")
