/*
 * Checks events whose names begin with "Global\\", which are delivered only through the
 * system-event library between EnableGlobalEvents and DisableGlobalEvents. A set is seen, even by
 * the process that made it, only when the library brings it back, and only events of the posted
 * name become signalled. Each named event is closed twice, once for the handle and once for the
 * name's own reference.
 */
#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "TestKit.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

// "Global..." events travel through the system-event library: set in one process, they are
// signalled in every process that created an event of the same name.

TEST(GlobalEvents, NotSignalledLocallyWithoutTheLibrary) {
  HANDLE g = CreateEvent(nullptr, TRUE, FALSE, "Global\\NoLibrary");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(SetEvent(g));
  // With the library off, even the setting process never sees the signal, so a 50 ms wait times
  // out.
  EXPECT_EQ(WaitForSingleObject(g, 50), WAIT_TIMEOUT);
  CloseHandle(g);
  CloseHandle(g);
}

TEST(GlobalEvents, OwnSetComesBackThroughTheLibrary) {
  EnableGlobalEvents();
  HANDLE g = CreateEvent(nullptr, TRUE, FALSE, "Global\\EAC32EAC-36A4-44ea-AEB1-E93FA661B077");
  EXPECT_TRUE(SetEvent(g));
  EXPECT_EQ(WaitForSingleObject(g, 5000), WAIT_OBJECT_0);
  CloseHandle(g);
  CloseHandle(g);
  DisableGlobalEvents();
}

TEST(GlobalEvents, SetByAnotherProcess) {
  EnableGlobalEvents();
  HANDLE g = CreateEvent(nullptr, FALSE, FALSE, "Global\\FromOutside");
  HANDLE other = CreateEvent(nullptr, FALSE, FALSE, "Global\\Unrelated");
  testkit::ServerProcess poster;
  ASSERT_TRUE(poster.Start({testkit::BinaryPath("platform/sysevents/sysevent-post"), "Global\\FromOutside"}));
  EXPECT_EQ(poster.Wait(10000), 0);
  EXPECT_EQ(WaitForSingleObject(g, 5000), WAIT_OBJECT_0);
  // The post named only "Global\\FromOutside", so the other global event stays unsignalled.
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  for (HANDLE h : {g, g, other, other}) CloseHandle(h);
  DisableGlobalEvents();
}

TEST(GlobalEvents, UnknownNameIsIgnored) {
  testkit::JournalCapture journal;
  // The handler is called directly with a name no event was created under; it logs once and does
  // nothing else.
  sysEventsHandler("Global\\NobodyCreatedThis");
  EXPECT_EQ(journal.Matching("Ignoring Global Event").size(), 1u);
}
