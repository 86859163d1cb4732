// The test kit shared by every test executable.
//
// Before any test runs, TestMain gives the process a private system root (ORVEX_SYSROOT):
// every absolute path the server uses lands inside it, and a directory of fake executables
// ("sudo", "shutdown", "beep", the assert script, ...) stands first on PATH so that nothing
// that changes the host can ever really run. Fakes record their arguments for the tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testkit {

// Sets the process's time zone (TZ) for what follows, e.g. "CET-1CEST,M3.5.0,M10.5.0/3".
void UseZone(const char* tz);

// Polls the condition every few milliseconds until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// The sandboxed system root of this test process.
const std::string& SysRoot();
// Path inside the sandbox for an absolute path of the recorder ("/proc/stat" -> root + that).
std::string InRoot(const std::string& absolutePath);

// Writes a file (creating its directories) and returns its path.
std::string WriteFile(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

// A fresh directory under the sandbox, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Removes a directory tree (no shell).
void RemoveTree(const std::string& path);

// Fake executables. Every call of a fake appends one line, its arguments joined by blanks,
// to its log; `FakeCalls` returns those lines. `InstallFake` adds (or replaces) a fake whose
// body is the given shell script text, run after the call was recorded; the absolute path of
// a fake (such as the assert script) is given as it appears on the recorder.
std::vector<std::string> FakeCalls(const std::string& program);
void ClearFakeCalls(const std::string& program);
void InstallFake(const std::string& programOrAbsolutePath, const std::string& body = "exit 0");
void RemoveFake(const std::string& programOrAbsolutePath);

// One journal entry as the logger handed it over.
struct JournalEntry {
  std::string codeFile;   // "CODE_FILE=..."
  std::string codeLine;   // "CODE_LINE=..."
  std::string function;
  std::string priority;   // "PRIORITY=..."
  std::string category;   // "CATEGORY=..."
  std::string message;    // "MESSAGE=..."
};

// Collects the journal entries written while it lives (instead of sending them to journald).
class JournalCapture {
 public:
  JournalCapture();
  ~JournalCapture();
  JournalCapture(const JournalCapture&) = delete;
  JournalCapture& operator=(const JournalCapture&) = delete;
  std::vector<JournalEntry> Entries() const;
  // Entries whose MESSAGE field contains the text.
  std::vector<JournalEntry> Matching(const std::string& text) const;
  void Clear();
};

// Captures what the process writes to standard output (C stdio and raw writes alike).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Ends the capture and returns the text.
  std::string Finish();

 private:
  int m_saved = -1;
  std::string m_file;
};

// Paths of things the build produced or the source tree holds.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);
// The Python interpreter the simulated peers run with.
const char* Python3();

}  // namespace testkit
