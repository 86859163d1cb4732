/*
 * Tests CPerfMon against a fake pidof and a fake /proc tree under the test root. Initialize looks
 * up two process ids, AddCounter hands out counter ids, CollectQueryData reads the files, and
 * GetCounterValue reports each figure. Each test calls Initialize before adding counters and
 * collects before reading values. A counter that has not been collected reads 0, and an unknown id
 * reads kNoCounter. The tables feed in missing, cut, negative and overflowing files to show that
 * each such figure reads 0 rather than a partial value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "TestKit.h"
#include "common/system/CPerfMon.h"

namespace {

// Shell body for the fake pidof. It is called as "pidof -s NAME", so $2 is the name: the service
// name and the sqlservr path each get their own id, and any other name prints nothing.
const char* const kPidofByName =
    "case \"$2\" in orvex) echo 1234;; /opt/mssql/bin/sqlservr) echo 4321;; esac";

// /proc/<pid>/stat with the given command name and the fields the counters read.
std::string StatText(const std::string& comm, const std::string& utime, const std::string& stime,
                     const std::string& cutime, const std::string& cstime, const std::string& start,
                     const std::string& rss) {
  // Fields follow the proc(5) stat layout. utime, stime, cutime and cstime fall in fields 14 to
  // 17, the start time in field 22 and rss in field 24; the other fields stay fixed.
  return "1234 (" + comm + ") S 1 1234 1234 0 -1 4194560 100 0 0 0 " + utime + " " + stime + " " + cutime + " " +
         cstime + " 20 0 5 0 " + start + " 123456789 " + rss + " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 2\n";
}

std::string N(long long v) { return std::to_string(v); }

}  // namespace

TEST(CPerfMon, ProcessIdsComeFromPidofOnThePath) {
  // Each row gives a pidof body, the two ids it should yield and Initialize's result. "echo 1234"
  // answers both lookups with 1234. Initialize succeeds only when both ids are found, and a
  // missing sqlservr id still leaves the service id at 77. Output that is not wholly a number, or
  // is too large for a DWORD, gives 0.
  const struct {
    const char* body;
    DWORD service;
    DWORD sql;
    BOOL ok;
  } cases[] = {
      {kPidofByName, 1234, 4321, TRUE},
      {"echo 1234", 1234, 1234, TRUE},
      {"exit 1", 0, 0, FALSE},                                 // no such process
      {"case \"$2\" in orvex) echo 77;; esac", 77, 0, FALSE},  // no SQL server
      {"echo abc", 0, 0, FALSE},
      {"echo 12ab", 0, 0, FALSE},
      {"echo 99999999999", 0, 0, FALSE},
  };
  for (const auto& c : cases) {
    testkit::InstallFake("pidof", c.body);
    testkit::ClearFakeCalls("pidof");
    CPerfMon perf;
    EXPECT_EQ(perf.Initialize(), c.ok) << c.body;
    EXPECT_EQ(perf.GetServicePid(), c.service) << c.body;
    EXPECT_EQ(perf.GetSqlServerPid(), c.sql) << c.body;
    // Both lookups run with -s, in this order, even when the first one fails, as the "exit 1" row
    // shows. ClearFakeCalls resets the record for each row.
    EXPECT_EQ(testkit::FakeCalls("pidof"), (std::vector<std::string>{"-s orvex", "-s /opt/mssql/bin/sqlservr"}));
  }
}

TEST(CPerfMon, CounterIds) {
  testkit::InstallFake("pidof", "echo 1234");
  CPerfMon perf;
  ASSERT_TRUE(perf.Initialize());
  EXPECT_EQ(perf.AddCounter("\\Memory\\Commit Limit"), 0);
  // A name the counter table does not know, and a null name, return -1 and use up no id, so the
  // next add still gets 1.
  EXPECT_EQ(perf.AddCounter("\\Process(streamserver)\\Private Bytes"), -1);
  EXPECT_EQ(perf.AddCounter(nullptr), -1);
  EXPECT_EQ(perf.AddCounter("\\Memory\\Commit Limit"), 1);
  // A valid id that has never been collected reads 0, while ids out of range on either side read
  // kNoCounter.
  EXPECT_EQ(perf.GetCounterValue(1), 0);  // nothing collected yet
  EXPECT_EQ(perf.GetCounterValue(2), CPerfMon::kNoCounter);
  EXPECT_EQ(perf.GetCounterValue(-1), CPerfMon::kNoCounter);
  // A removal succeeds only once, and the removed id then reads kNoCounter.
  EXPECT_TRUE(perf.RemoveCounter(0));
  EXPECT_FALSE(perf.RemoveCounter(0));
  EXPECT_EQ(perf.GetCounterValue(0), CPerfMon::kNoCounter);
  // Ids keep counting up and are not reused, so after id 0 is removed the next counter gets 2.
  EXPECT_EQ(perf.AddCounter("\\Memory\\Available KBytes"), 2);
  EXPECT_TRUE(perf.CollectQueryDataEx(0));
  EXPECT_FALSE(perf.GetStatistics(nullptr, nullptr, nullptr, 0));
  // Uninitialize drops every counter, so an id that was live before reads kNoCounter afterwards.
  perf.Uninitialize();
  EXPECT_EQ(perf.GetCounterValue(1), CPerfMon::kNoCounter);
}

TEST(CPerfMon, MemoryCountersFromMeminfo) {
  testkit::InstallFake("pidof", "echo 1234");
  // In "full", committed is MemTotal less MemFree and Buffers, with Cached left in: 8000000 -
  // 1000000 - 500000 = 6500000 kB, reported times 1024. In use is 6500000 / 8000000 = 81.25 %,
  // truncated to 81. Available is MemAvailable times 1024, and the limit is MemTotal times 1024.
  const struct {
    const char* name;
    const char* meminfo;  // nullptr: no file
    LONGLONG committed, available, inUse, limit;
  } cases[] = {
      {"full", "MemTotal:  8000000 kB\nMemFree:   1000000 kB\nMemAvailable: 5000000 kB\nBuffers: 500000 kB\n"
               "Cached: 2000000 kB\n",
       6500000LL * 1024, 5000000LL * 1024, 81, 8000000LL * 1024},
      {"no total", "MemFree: 1000 kB\nBuffers: 10 kB\n", 0, 0, 0, 0},
      {"total 0", "MemTotal: 0 kB\nMemFree: 0 kB\n", 0, 0, 0, 0},
      {"free above total", "MemTotal: 1000 kB\nMemFree: 2000 kB\nBuffers: 10 kB\n", 0, 0, 0, 1000LL * 1024},
      {"cut short", "MemTotal: 8000", 8000LL * 1024, 0, 100, 8000LL * 1024},
      {"no numbers", "MemTotal: abc\nMemFree: -5 kB\n", 0, 0, 0, 0},
      {"absurd", "MemTotal: 99999999999999999999 kB\nMemAvailable: 4611686018427387904 kB\n", 0, 0, 0, 0},
      {"empty", "", 0, 0, 0, 0},
      {"missing", nullptr, 0, 0, 0, 0},
  };
  CPerfMon perf;
  ASSERT_TRUE(perf.Initialize());
  const int committed = perf.AddCounter("\\Memory\\Committed Bytes");
  const int available = perf.AddCounter("\\Memory\\Available KBytes");
  const int inUse = perf.AddCounter("\\Memory\\% Committed Bytes In Use");
  const int limit = perf.AddCounter("\\Memory\\Commit Limit");
  // A missing MemTotal, a total of 0, unparsable or negative numbers, and values too large to
  // convert all read 0. A file cut off after the total counts nothing as free, so committed equals
  // the limit and use is 100. Free above the total clamps committed and use to 0 but keeps the
  // limit.
  for (const auto& c : cases) {
    if (c.meminfo)
      testkit::WriteFile(testkit::InRoot("/proc/meminfo"), c.meminfo);
    else
      unlink(testkit::InRoot("/proc/meminfo").c_str());
    // The same counters are collected again for every row, so each figure must be overwritten,
    // even back to 0, rather than keep the previous row's value.
    ASSERT_TRUE(perf.CollectQueryData());
    EXPECT_EQ(perf.GetCounterValue(committed), c.committed) << c.name;
    EXPECT_EQ(perf.GetCounterValue(available), c.available) << c.name;
    EXPECT_EQ(perf.GetCounterValue(inUse), c.inUse) << c.name;
    EXPECT_EQ(perf.GetCounterValue(limit), c.limit) << c.name;
  }
}

TEST(CPerfMon, ProcessCountersFromProc) {
  testkit::InstallFake("pidof", "echo 1234");
  // Stat times are in clock ticks, so the rows write seconds times hz. Private bytes are the rss
  // page count times the page size.
  const long long hz = sysconf(_SC_CLK_TCK);
  const long long page = sysconf(_SC_PAGESIZE);
  // In "quarter", the four time fields add up to 25 s over a lifetime of 100 s (uptime 100 less
  // start 0), giving 25. Starting at 50 s halves the lifetime and gives 50. A name with blanks and
  // parentheses still parses past the name.
  const struct {
    const char* name;
    std::string stat;    // "": no file
    const char* uptime;  // nullptr: no file
    LONGLONG cpu, privateBytes;
  } cases[] = {
      {"quarter", StatText("orvex", N(10 * hz), N(5 * hz), N(5 * hz), N(5 * hz), "0", "1000"), "100.00 50.00\n", 25,
       1000 * page},
      {"started at 50 s", StatText("orvex", N(10 * hz), N(5 * hz), N(5 * hz), N(5 * hz), N(50 * hz), "1000"),
       "100.00 50.00\n", 50, 1000 * page},
      {"blanks and parentheses in the name",
       StatText("my (odd) proc", N(10 * hz), N(5 * hz), N(5 * hz), N(5 * hz), "0", "7"), "100.00 1\n", 25, 7 * page},
      {"started this tick", StatText("orvex", N(hz), "0", "0", "0", N(100 * hz), "1"), "100.00 1\n", 0, page},
      {"started after the uptime", StatText("orvex", N(hz), "0", "0", "0", N(200 * hz), "1"), "100.00 1\n", 0, page},
      {"uptime 0", StatText("orvex", N(hz), "0", "0", "0", "0", "1"), "0.00 0.00\n", 0, page},
      {"no uptime", StatText("orvex", N(hz), "0", "0", "0", "0", "1"), nullptr, 0, page},
      {"garbage uptime", StatText("orvex", N(hz), "0", "0", "0", "0", "1"), "up\n", 0, page},
      {"negative field", StatText("orvex", N(hz), "-5", "0", "0", "0", "1"), "100.00 1\n", 0, page},
      {"cut short", "1234 (orvex) S 1 1234 1234 0 -1 4194560 100 0 0 0 100 50", "100.00 1\n", 0, 0},
      {"no closing parenthesis", "1234 (orvex S 1", "100.00 1\n", 0, 0},
      {"huge resident size", StatText("orvex", "0", "0", "0", "0", "0", "2305843009213693952"), "100.00 1\n", 0, 0},
      {"empty", "", "100.00 1\n", 0, 0},
  };
  CPerfMon perf;
  ASSERT_TRUE(perf.Initialize());
  const int cpu = perf.AddCounter("\\Process(SVCOrvex)\\% Processor Time");
  const int privateBytes = perf.AddCounter("\\Process(SVCOrvex)\\Private Bytes");
  // A lifetime of zero or less, an uptime that is 0, missing or unreadable, or a negative time
  // field gives 0 % while private bytes still read. A stat file cut before rss, one with no
  // closing parenthesis, an rss too large to convert, or a missing file gives 0 for both.
  for (const auto& c : cases) {
    if (c.stat.empty())
      unlink(testkit::InRoot("/proc/1234/stat").c_str());
    else
      testkit::WriteFile(testkit::InRoot("/proc/1234/stat"), c.stat);
    if (c.uptime)
      testkit::WriteFile(testkit::InRoot("/proc/uptime"), c.uptime);
    else
      unlink(testkit::InRoot("/proc/uptime").c_str());
    perf.CollectQueryData();
    EXPECT_EQ(perf.GetCounterValue(cpu), c.cpu) << c.name;
    EXPECT_EQ(perf.GetCounterValue(privateBytes), c.privateBytes) << c.name;
  }
}

TEST(CPerfMon, StatusAndDescriptorCounters) {
  testkit::InstallFake("pidof", kPidofByName);
  const long long hz = sysconf(_SC_CLK_TCK);
  CPerfMon perf;
  ASSERT_TRUE(perf.Initialize());
  // The SVCOrvex counters use pid 1234 and the sqlservr one uses 4321, both supplied by
  // kPidofByName.
  const int threads = perf.AddCounter("\\Process(SVCOrvex)\\Thread Count");
  const int virtualBytes = perf.AddCounter("\\Process(SVCOrvex)\\Virtual Bytes");
  const int handles = perf.AddCounter("\\Process(SVCOrvex)\\Handle Count");
  const int sqlCpu = perf.AddCounter("\\Process(sqlservr)\\% Processor Time");

  // Nothing under /proc yet: every figure reads 0.
  perf.CollectQueryData();
  // With the status file, descriptor directory and /proc/4321/stat all absent, every counter reads
  // 0.
  for (int id : {threads, virtualBytes, handles, sqlCpu}) EXPECT_EQ(perf.GetCounterValue(id), 0) << id;

  testkit::WriteFile(testkit::InRoot("/proc/1234/status"), "Name:\torvex\nVmSize:\t  204800 kB\nThreads:\t42\n");
  // Eight descriptor entries, numbered 0 to 7.
  for (int fd = 0; fd < 8; ++fd) testkit::WriteFile(testkit::InRoot("/proc/1234/fd/" + std::to_string(fd)), "");
  testkit::WriteFile(testkit::InRoot("/proc/uptime"), "1000.00 1\n");
  // 100 s of user time over an uptime of 1000 s, starting at 0, gives 10 %.
  testkit::WriteFile(testkit::InRoot("/proc/4321/stat"), StatText("sqlservr", N(100 * hz), "0", "0", "0", "0", "1"));
  perf.CollectQueryData();
  // Thread Count comes from the Threads line of status, and Virtual Bytes from VmSize in kB times
  // 1024.
  EXPECT_EQ(perf.GetCounterValue(threads), 42);
  EXPECT_EQ(perf.GetCounterValue(virtualBytes), 204800LL * 1024);
  EXPECT_EQ(perf.GetCounterValue(handles), 5);  // less standard input, output and error
  EXPECT_EQ(perf.GetCounterValue(sqlCpu), 10);

  // A status file without the fields, a descriptor directory with fewer than three entries.
  testkit::WriteFile(testkit::InRoot("/proc/1234/status"), "Name:\torvex\nThreads:\n");
  testkit::RemoveTree(testkit::InRoot("/proc/1234/fd"));
  testkit::WriteFile(testkit::InRoot("/proc/1234/fd/0"), "");
  perf.CollectQueryData();
  // A Threads line with no value and an absent VmSize read 0, and a single descriptor entry reads
  // 0 rather than a negative count.
  EXPECT_EQ(perf.GetCounterValue(threads), 0);
  EXPECT_EQ(perf.GetCounterValue(virtualBytes), 0);
  EXPECT_EQ(perf.GetCounterValue(handles), 0);
}

TEST(CPerfMon, TotalCpuIsTheSamplersFigure) {
  testkit::InstallFake("pidof", "echo 1234");
  testkit::WriteFile(testkit::InRoot("/proc/stat"), "cpu  300 0 100 600 7 0 0 0 0 0\ncpu0 1 2 3 4\n");
  CPerfMon perf;
  ASSERT_TRUE(perf.Initialize());
  const int total = perf.AddCounter("\\Processor(_Total)\\% Processor Time");
  // The total comes from the loader's sampler, so the test waits for at least one sample before
  // collecting. Without the wait the counter could still read 0, as the repeated start-and-stop
  // test allows.
  ASSERT_TRUE(perf.GetSysInfoLoader()->WaitForSamples(1, std::chrono::seconds(30)));
  perf.CollectQueryData();
  EXPECT_EQ(perf.GetCounterValue(total), 40);
}
