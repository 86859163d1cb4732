/*
 * Shared helpers for tests: files and directories, the fakes, journal capture, stdout capture and
 * small waits. Every sandbox path is built from g_sysRoot, so these helpers only make sense after
 * TestMain has set it. A fake is a shell script in fakebin, or inside the root for an absolute
 * path, that appends its arguments to fakelog/<basename>.log, which FakeCalls reads back.
 * JournalCapture points the logger's send hook at a function that adds to one mutex-guarded global
 * vector.
 */
#include "TestKit.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "compat/system/Logger.h"

namespace testkit {

std::string g_sysRoot;  // set once by TestMain before any test

const std::string& SysRoot() { return g_sysRoot; }

std::string InRoot(const std::string& absolutePath) { return g_sysRoot + absolutePath; }

// Every prefix ending at a '/' is created, then the whole path, and errors are ignored so existing
// parts pass; "/a/b" makes "/a", then "/a/b". Starting at index 1 skips the root "/".
void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// slash > 0 avoids MakeDirs("") for a file directly under "/". The stream is closed in its own
// scope before chmod, and the mode is set explicitly regardless of umask.
std::string WriteFile(const std::string& path, const std::string& content, int mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path.c_str(), mode);
  return path;
}

// A missing file yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat means a symbolic link is unlinked, not followed into its target.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

TempDir::TempDir() {
  std::string templ = g_sysRoot + "/tmp/test-XXXXXX";
  MakeDirs(g_sysRoot + "/tmp");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // When mkdtemp fails, m_path stays empty and the destructor removes nothing.
  if (mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() {
  if (!m_path.empty()) RemoveTree(m_path);
}

namespace {

std::string FakeBinDir() { return g_sysRoot + "/fakebin"; }
std::string FakeLogDir() { return g_sysRoot + "/fakelog"; }

// Logs are keyed by base name, so "/opt/x/assert_dlg.py" logs to assert_dlg.py.log.
std::string FakeName(const std::string& programOrPath) {
  auto slash = programOrPath.rfind('/');
  return slash == std::string::npos ? programOrPath : programOrPath.substr(slash + 1);
}

std::string FakeLocation(const std::string& programOrPath) {
  if (!programOrPath.empty() && programOrPath[0] == '/') return InRoot(programOrPath);
  return FakeBinDir() + "/" + programOrPath;
}

}  // namespace

void InstallFake(const std::string& programOrPath, const std::string& body) {
  const std::string name = FakeName(programOrPath);
  // The call is recorded before the body runs, so it is logged even if the body fails; "$*" joins
  // the arguments with blanks.
  std::string script = "#!/bin/sh\n"
                       "# fake " + name + " of the test kit: records its arguments, never acts\n"
                       "printf '%s\\n' \"$*\" >> '" + FakeLogDir() + "/" + name + ".log'\n" + body + "\n";
  WriteFile(FakeLocation(programOrPath), script, 0755);
}

void RemoveFake(const std::string& programOrPath) { unlink(FakeLocation(programOrPath).c_str()); }

std::vector<std::string> FakeCalls(const std::string& program) {
  std::vector<std::string> calls;
  std::ifstream in(FakeLogDir() + "/" + FakeName(program) + ".log");
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

void ClearFakeCalls(const std::string& program) {
  unlink((FakeLogDir() + "/" + FakeName(program) + ".log").c_str());
}

namespace {
std::mutex g_journalLock;
std::vector<JournalEntry> g_journal;

int CaptureJournal(const char* codeFile, const char* codeLine, const char* function, const char* priority,
                   const char* category, const char* message) {
  std::lock_guard<std::mutex> guard(g_journalLock);
  g_journal.push_back({codeFile, codeLine, function, priority, category, message});
  return 0;
}
}  // namespace

// Clear comes first, so entries left by an earlier capture are not reported, since all captures
// share one vector.
JournalCapture::JournalCapture() {
  Clear();
  SetJournalSend(&CaptureJournal);
}

JournalCapture::~JournalCapture() { SetJournalSend(nullptr); }

// A copy is returned under the lock, so callers can read it while the logger keeps adding.
std::vector<JournalEntry> JournalCapture::Entries() const {
  std::lock_guard<std::mutex> guard(g_journalLock);
  return g_journal;
}

std::vector<JournalEntry> JournalCapture::Matching(const std::string& text) const {
  std::vector<JournalEntry> out;
  for (auto& e : Entries())
    if (e.message.find(text) != std::string::npos) out.push_back(e);
  return out;
}

void JournalCapture::Clear() {
  std::lock_guard<std::mutex> guard(g_journalLock);
  g_journal.clear();
}

// stdio is flushed before redirecting so earlier buffered text reaches the real output; descriptor
// 1 is saved with dup for Finish.
StdoutCapture::StdoutCapture() {
  static int counter = 0;
  m_file = g_sysRoot + "/stdout-" + std::to_string(++counter) + ".txt";
  fflush(stdout);
  m_saved = dup(1);
  int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() { Finish(); }

// After the first call m_saved is -1, so later calls, the destructor's included, only read the
// file again.
std::string StdoutCapture::Finish() {
  if (m_saved < 0) return ReadFile(m_file);
  fflush(stdout);
  dup2(m_saved, 1);
  close(m_saved);
  m_saved = -1;
  return ReadFile(m_file);
}

std::string SourcePath(const std::string& relative) { return std::string(ORVEX_SOURCE_DIR) + "/" + relative; }
std::string BinaryPath(const std::string& relative) { return std::string(ORVEX_BINARY_DIR) + "/" + relative; }

void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  // tzset makes the C library's local-time functions pick up the new TZ.
  tzset();
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero timeout.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    poll(nullptr, 0, 5);
  }
  return true;
}

}  // namespace testkit
namespace testkit { const char* Python3() { return ORVEX_PYTHON3; } }
