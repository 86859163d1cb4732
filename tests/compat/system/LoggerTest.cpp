/*
 * Tests the logger. LogOutputLevel and LogCategory each print one console line "TAG: (file:line)
 * message", using only the part of the file after the last slash, and send one journal entry with
 * priority, category, file, line, function and message fields. Levels above the threshold are
 * dropped. Level 2 also runs an external assert command. SetJournalSend replaces the journal
 * sender, and null restores the default.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestKit.h"
#include "compat/system/Logger.h"

using testkit::JournalCapture;
using testkit::StdoutCapture;

TEST(Logger, ConsoleLineAndJournalFields) {
  JournalCapture journal;
  StdoutCapture out;
  // Level 3 prints ERR and maps to LOG_ERR; LogOutputLevel uses the category eGeneric.
  LogOutputLevel(3, "../CommonL/Handles.cpp", 48, "CloseHandle", "bad handle");
  EXPECT_EQ(out.Finish(), "ERR: (Handles.cpp:48) bad handle\n");

  auto entries = journal.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, "PRIORITY=LOG_ERR");
  EXPECT_EQ(entries[0].category, "CATEGORY=eGeneric");
  EXPECT_EQ(entries[0].codeFile, "CODE_FILE=Handles.cpp");
  EXPECT_EQ(entries[0].codeLine, "CODE_LINE=48");
  EXPECT_EQ(entries[0].function, "CloseHandle");
  EXPECT_EQ(entries[0].message, "MESSAGE=bad handle");
}

TEST(Logger, LevelTagsAndPriorities) {
  struct Case {
    int level;
    const char* tag;
    const char* priority;
  } cases[] = {
      {0, "ERR", "PRIORITY=LOG_EMERG"}, {1, "ERR", "PRIORITY=LOG_ALERT"},  {3, "ERR", "PRIORITY=LOG_ERR"},
      {4, "WRN", "PRIORITY=LOG_WARNING"}, {5, "ERR", "PRIORITY=LOG_NOTICE"}, {6, "INF", "PRIORITY=LOG_INFO"},
      {7, "DGB", "PRIORITY=LOG_DEBUG"},
  };
  // The tag does not follow the priority everywhere: level 5 prints ERR with LOG_NOTICE, and level
  // 7 prints DGB as spelled.
  for (const auto& c : cases) {
    JournalCapture journal;
    StdoutCapture out;
    LogOutputLevel(c.level, "x.cpp", 1, "f", "m");
    EXPECT_EQ(out.Finish(), std::string(c.tag) + ": (x.cpp:1) m\n") << c.level;
    ASSERT_EQ(journal.Entries().size(), 1u);
    EXPECT_EQ(journal.Entries()[0].priority, c.priority) << c.level;
  }
}

TEST(Logger, OneConsoleLinePerMessageWhateverItsOwnLineEnds) {
  for (const char* message : {"miss\n", "miss\r\n", "miss\n\n", "miss"}) {
    JournalCapture journal;
    StdoutCapture out;
    // Every trailing CR and LF is stripped, so the one newline comes from puts.
    LogOutputLevel(4, "c.cpp", 2, "f", "%s", message);
    EXPECT_EQ(out.Finish(), "WRN: (c.cpp:2) miss\n") << testing::PrintToString(message);
  }
}

TEST(Logger, FileWithoutSlashStandsWhole) {
  JournalCapture journal;
  StdoutCapture out;
  LogOutputLevel(4, "plain.cpp", 7, "f", "x");
  EXPECT_EQ(out.Finish(), "WRN: (plain.cpp:7) x\n");
  EXPECT_EQ(journal.Entries().at(0).codeFile, "CODE_FILE=plain.cpp");
}

TEST(Logger, LongMessagesAreCutAtTheBufferLimits) {
  JournalCapture journal;
  StdoutCapture out;
  const std::string text(3000, 'a');
  LogOutputLevel(3, "dir/f.cpp", 9, "f", "%s", text.c_str());
  std::string line = out.Finish();
  ASSERT_FALSE(line.empty());
  line.pop_back();  // puts' newline
  // The console line is cut to 2047 characters before its newline. The journal field is "MESSAGE="
  // (8) plus 2039 characters of text, also 2047 in all.
  EXPECT_EQ(line.size(), 2047u);
  const std::string message = journal.Entries().at(0).message;
  EXPECT_EQ(message.size(), 8u + 2039u);
}

TEST(Logger, PercentSignInMessageIsStoredLiterally) {
  JournalCapture journal;
  StdoutCapture out;
  // The message arrives through "%s", so percent signs in it, and in the category, are stored and
  // not expanded again.
  LogOutputLevel(3, "f.cpp", 1, "f", "%s", "100%s done %d");
  out.Finish();
  EXPECT_EQ(journal.Entries().at(0).message, "MESSAGE=100%s done %d");
  LogCategory("eDat%sbase", "f.cpp", 2, "f", 3, "%s", "x%n");
  EXPECT_EQ(journal.Entries().at(1).category, "CATEGORY=eDat%sbase");
  EXPECT_EQ(journal.Entries().at(1).message, "MESSAGE=x%n");
}

TEST(Logger, LevelOutsideRangeIsClampedForThePriority) {
  JournalCapture journal;
  // -3 maps up to LOG_EMERG and 42 down to LOG_DEBUG.
  LogCategory("eGeneric", "f.cpp", 1, "f", -3, "low");
  LogCategory("eGeneric", "f.cpp", 1, "f", 42, "high");
  ASSERT_EQ(journal.Entries().size(), 2u);
  EXPECT_EQ(journal.Entries()[0].priority, "PRIORITY=LOG_EMERG");
  EXPECT_EQ(journal.Entries()[1].priority, "PRIORITY=LOG_DEBUG");
}

TEST(Logger, AboveThresholdIsDropped) {
  JournalCapture journal;
  StdoutCapture out;
  // Level 8 writes neither a console line nor a journal entry.
  LogOutputLevel(8, "f.cpp", 1, "f", "dropped");
  EXPECT_EQ(out.Finish(), "");
  EXPECT_TRUE(journal.Entries().empty());
}

TEST(Logger, ConsoleOffStillWritesTheJournal) {
  JournalCapture journal;
  StdoutCapture out;
  // The flag is global, so it is set back at once, before any expectation can fail.
  g_bLogOutputToConsole = 0;
  LogOutputLevel(3, "f.cpp", 1, "f", "quiet");
  g_bLogOutputToConsole = 1;
  EXPECT_EQ(out.Finish(), "");
  EXPECT_EQ(journal.Entries().at(0).message, "MESSAGE=quiet");
}

TEST(Logger, CriticalRunsTheAssertCommandAfterTheLine) {
  JournalCapture journal;
  testkit::ClearFakeCalls("assert_dlg.py");
  StdoutCapture out;
  // The console line is printed first, then the command gets the file's base name and the line
  // number.
  LogOutputLevel(2, "../src/Thing.cpp", 77, "f", "critical");
  EXPECT_EQ(out.Finish(), "ERR: (Thing.cpp:77) critical\n");
  EXPECT_EQ(testkit::FakeCalls("assert_dlg.py"), std::vector<std::string>{"Thing.cpp 77"});
}

TEST(Logger, MissingAssertScriptIsReported) {
  JournalCapture journal;
  testkit::RemoveFake("/opt/Dunmere/ORVEX/bin/assert_dlg.py");
  StdoutCapture out;
  LogOutputLevel(2, "a/B.cpp", 5, "f", "critical");
  const std::string script = testkit::InRoot("/opt/Dunmere/ORVEX/bin/assert_dlg.py");
  // With the script missing, a second console line shows the quoted script path, the quoted file
  // and the line.
  EXPECT_EQ(out.Finish(),
            "ERR: (B.cpp:5) critical\nFail to launch UI App \"" + script + "\" \"B.cpp\" 5\n");
  testkit::InstallFake("/opt/Dunmere/ORVEX/bin/assert_dlg.py");
}

namespace {
int g_journalCalls = 0;
// Counts its calls and always fails with -111, which the logger prints as Connection refused.
int FailingJournal(const char*, const char*, const char*, const char*, const char*, const char*) {
  ++g_journalCalls;
  return -111;  // ECONNREFUSED
}
}  // namespace

TEST(Logger, UnreachableJournalIsReportedOnceAndNeverBreaksTheConsole) {
  SetJournalSend(&FailingJournal);
  StdoutCapture out;
  for (int i = 0; i < 3; ++i) LogOutputLevel(3, "f.cpp", i, "f", "line %d", i);
  SetJournalSend(nullptr);
  // The failure is printed once, before the first line, although all three messages are still
  // handed to the sender.
  EXPECT_EQ(out.Finish(),
            "error: -111, Connection refused\n"
            "ERR: (f.cpp:0) line 0\n"
            "ERR: (f.cpp:1) line 1\n"
            "ERR: (f.cpp:2) line 2\n");
  EXPECT_EQ(g_journalCalls, 3);
}
