/*
 * Exercises the Win32-style event, mutex and handle calls: auto-reset and manual-reset events,
 * single and multi-handle waits, named objects shared by reference count, handle duplication, and
 * how every call refuses null, closed, junk or wrong-type handles. Most tests register their
 * handles with Handles so they are closed on any exit, while the naming, duplicating and closing
 * tests close by hand because the number of successful closes is itself what they check.
 * JournalCapture lets a test count the log lines that refusals and unsupported requests leave
 * behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestKit.h"
#include "compat/threads/Events.h"
#include "compat/threads/Waits.h"

namespace {

// Closes the handles a test made, whatever way it ends.
struct Handles {
  // Every handle passed to Add, including a null one from a failed create, is handed to
  // CloseHandle in the destructor; ClosingRules shows that closing null returns true.
  std::vector<HANDLE> list;
  // Returns its argument so a create and its registration fit in one expression.
  HANDLE Add(HANDLE h) {
    list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

}  // namespace

TEST(Events, AutoResetReleasesOneWaitAndManualStaysSignalled) {
  Handles h;
  HANDLE autoEvent = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE manual = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(autoEvent && manual);

  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  // Two sets with no wait between them still leave a single signal: the auto-reset event is a
  // flag, not a counter, so the first wait consumes it and the second times out.
  SetEvent(autoEvent);
  SetEvent(autoEvent);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);

  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ResetEvent(manual));  // resetting an unsignalled event is fine
}

TEST(Events, InitialStateAndTimedWait) {
  Handles h;
  HANDLE on = h.Add(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_OBJECT_0);
  HANDLE off = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // A 30 ms wait on an unsignalled event ends with WAIT_TIMEOUT instead of failing or blocking.
  EXPECT_EQ(WaitForSingleObject(off, 30), WAIT_TIMEOUT);
}

TEST(Events, WaitForManyReportsLowestSignalledIndex) {
  Handles h;
  HANDLE e[3];
  for (auto& x : e) x = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  SetEvent(e[2]);
  SetEvent(e[1]);
  // e[1] and e[2] are both signalled, and the lower index, 1, is reported; once e[1] is reset, the
  // same call reports 2.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), 1u);
  ResetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), 2u);
}

TEST(Events, WaitForManyBeyondSixteenHandles) {
  Handles h;
  std::vector<HANDLE> e(40);
  for (auto& x : e) x = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // Forty handles, more than sixteen, are accepted in one wait.
  EXPECT_EQ(WaitForMultipleObjects(40, e.data(), FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[37]);
  // e[37] is already set, so even an INFINITE wait returns at once; the auto-reset wait consumes
  // the signal, which is why the next poll times out.
  EXPECT_EQ(WaitForMultipleObjects(40, e.data(), FALSE, INFINITE), 37u);
  EXPECT_EQ(WaitForMultipleObjects(40, e.data(), FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, WaitArgumentErrors) {
  Handles h;
  HANDLE e = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  std::vector<HANDLE> many(1025, e);
  // A count of zero and a count of 1025 are both refused with WAIT_FAILED.
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1025, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

  // Null entries are skipped: only nulls run into the time-out.
  HANDLE nulls[2] = {nullptr, nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, nulls, FALSE, 10), WAIT_TIMEOUT);
  HANDLE mixed[2] = {nullptr, e};
  SetEvent(e);
  // The null at index 0 is skipped, yet the result is still the index in the caller's array, 1.
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), 1u);

  // A mutex must be waited alone.
  HANDLE m = h.Add(CreateMutex(nullptr, FALSE, nullptr));
  HANDLE withMutex[2] = {e, m};
  // The event is signalled, yet the call fails because a mutex shares the array.
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, FALSE, 0), WAIT_FAILED);
}

TEST(Events, WaitAllIsTreatedAsWaitAny) {
  Handles h;
  testkit::JournalCapture journal;  // the level-2 line runs the (fake) assert command
  HANDLE e[2] = {h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr)), h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr))};
  SetEvent(e[1]);
  // Only e[1] is set, yet the wait-all request returns index 1 at once instead of waiting for both
  // events, and it leaves one log line.
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), 1u);
  EXPECT_EQ(journal.Matching("bWaitAll == TRUE not supported").size(), 1u);
}

TEST(Events, NamedEventsAreSharedByNameAndCounted) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, "X");
  ASSERT_NE(a, nullptr);
  // A new name clears the last error to 0; a second create of the same name returns the same
  // handle with 183 (ERROR_ALREADY_EXISTS).
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateEvent(nullptr, FALSE, TRUE, "X");  // arguments of a second create are ignored
  EXPECT_EQ(b, a);
  EXPECT_EQ(GetLastError(), 183u);
  // The first create's settings stand: the event is still unsignalled despite the second create's
  // initial TRUE.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);

  // Created twice: the dictionary holds a reference of its own until the third close.
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_TRUE(CloseHandle(a));
  // After the third close the name is free again, so this create reports no error and yields a
  // new, unsignalled event.
  HANDLE c = CreateEvent(nullptr, TRUE, FALSE, "X");
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_FALSE(WaitForSingleObject(c, 0) == WAIT_OBJECT_0);
  // Created once, this name needs two closes: one for the handle and one for the dictionary's
  // reference.
  CloseHandle(c);
  CloseHandle(c);
}

TEST(Events, DuplicateIsTheSameObjectWithItsOwnReference) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE dup = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // A duplicate is the same pointer value, not a new object.
  EXPECT_EQ(dup, e);
  SetEvent(dup);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_EQ(WaitForSingleObject(dup, 0), WAIT_OBJECT_0);  // still alive through the duplicate
  EXPECT_TRUE(CloseHandle(dup));

  // Without a place to put the duplicate no reference is taken: one close still frees it.
  HANDLE f = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), f, GetCurrentProcess(), nullptr, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(f));
  // The second close fails, which shows the failed DuplicateHandle took no extra reference.
  EXPECT_FALSE(CloseHandle(f));
}

TEST(Events, ClosingRules) {
  testkit::JournalCapture journal;
  // Closing null succeeds, and the current-process pseudo-handle can be closed any number of times
  // while staying valid.
  EXPECT_TRUE(CloseHandle(nullptr));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));  // never really closed
  EXPECT_NE(GetCurrentProcess(), nullptr);

  // An aligned buffer with non-zero contents stands in for a pointer to no object; closing it is
  // refused and logged as "bad handle" exactly once.
  alignas(8) unsigned char junk[256] = {1, 2, 3, 4};
  EXPECT_FALSE(CloseHandle(junk));
  EXPECT_EQ(journal.Matching("bad handle").size(), 1u);

  // INVALID_HANDLE_VALUE is refused everywhere without being read.
  HANDLE invalid = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(CloseHandle(invalid));
  EXPECT_FALSE(SetEvent(invalid));
  EXPECT_EQ(WaitForSingleObject(invalid, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &invalid, FALSE, 0), WAIT_FAILED);

  // A handle closed once too often is refused, and never read as freed memory.
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);

  // A named event closed more times than it was referenced.
  HANDLE n = CreateEvent(nullptr, FALSE, FALSE, "Counted");
  EXPECT_TRUE(CloseHandle(n));
  EXPECT_TRUE(CloseHandle(n));
  // A named event created once takes two closes, so the third is refused.
  EXPECT_FALSE(CloseHandle(n));
}

TEST(Events, BadHandlesAreRefusedWithInvalidHandleByEveryCall) {
  testkit::JournalCapture journal;
  Handles made;
  HANDLE mutex = made.Add(CreateMutex(nullptr, FALSE, nullptr));
  HANDLE event = made.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  alignas(8) static unsigned char junk[sizeof(void*) * 64] = {1, 2, 3, 4};
  HANDLE closed = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  HANDLE copy = nullptr;
  struct Case {
    const char* call;
    // Captureless lambdas convert to this function pointer, which is why each case receives its
    // handle, the process and the output slot as arguments instead of capturing them.
    bool (*refused)(HANDLE, HANDLE, HANDLE*);
    HANDLE h;
  };
  const Case cases[] = {
      {"SetEvent null", [](HANDLE h, HANDLE, HANDLE*) { return !SetEvent(h); }, nullptr},
      {"SetEvent of a mutex", [](HANDLE h, HANDLE, HANDLE*) { return !SetEvent(h); }, mutex},
      {"ResetEvent null", [](HANDLE h, HANDLE, HANDLE*) { return !ResetEvent(h); }, nullptr},
      {"ResetEvent closed", [](HANDLE h, HANDLE, HANDLE*) { return !ResetEvent(h); }, closed},
      {"ReleaseMutex of an event", [](HANDLE h, HANDLE, HANDLE*) { return !ReleaseMutex(h); }, event},
      {"CloseHandle junk", [](HANDLE h, HANDLE, HANDLE*) { return !CloseHandle(h); }, junk},
      {"CloseHandle closed", [](HANDLE h, HANDLE, HANDLE*) { return !CloseHandle(h); }, closed},
      {"DuplicateHandle closed",
       [](HANDLE h, HANDLE p, HANDLE* out) { return !DuplicateHandle(p, h, p, out, 0, FALSE, 0); }, closed},
      {"WaitForSingleObject null", [](HANDLE h, HANDLE, HANDLE*) { return WaitForSingleObject(h, 0) == WAIT_FAILED; },
       nullptr},
      {"WaitForSingleObject closed",
       [](HANDLE h, HANDLE, HANDLE*) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }, closed},
      {"WaitForMultipleObjects junk",
       [](HANDLE h, HANDLE, HANDLE*) { return WaitForMultipleObjects(1, &h, FALSE, 0) == WAIT_FAILED; }, junk},
  };
  for (const Case& c : cases) {
    // Clearing the last error first proves that ERROR_INVALID_HANDLE below was set by that very
    // call.
    SetLastError(0);
    EXPECT_TRUE(c.refused(c.h, GetCurrentProcess(), &copy)) << c.call;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << c.call;
  }
  // At least two of the refusals above also go through the ignored-assert log path; which ones is
  // not pinned down.
  EXPECT_GE(journal.Matching("ORVEX Ignored Assert").size(), 2u);

  // An unnamed mutex clears the last error as every other create does.
  SetLastError(ERROR_INVALID_HANDLE);
  made.Add(CreateMutex(nullptr, FALSE, nullptr));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(Mutexes, NamedUnnamedAndGlobal) {
  HANDLE a = CreateMutex(nullptr, TRUE, "M");
  ASSERT_NE(a, nullptr);
  HANDLE b = CreateMutex(nullptr, FALSE, "M");
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetLastError(), 183u);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // the initial-owner flag is ignored
  // The mutex was taken by the wait just above, so releasing it succeeds.
  EXPECT_TRUE(ReleaseMutex(a));
  // Created twice under one name, it takes three closes: two for the creates and one for the
  // dictionary.
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(a);

  // Names with the "Global\\" prefix are refused for mutexes, with 87 (ERROR_INVALID_PARAMETER).
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Global\\M"), nullptr);
  EXPECT_EQ(GetLastError(), 87u);
}
