// The node classes over the stand-in and a real memcached: node tables, typed round trips of
// every value form, the interpretation of stored texts by each class, the cache (hits, empty
// entries, defaults, deletion), scrambled and encrypted values, quotes, and a store or cache
// that is not there.
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "common/crypto/CCrypto.h"
#include "common/settings/CDvrRegistry.h"
#include "common/settings/CRegistry.h"
#include "common/crypto/ROT14.h"

namespace settingstest {
namespace {

// Each table maps a node number to a key path, and a number past the table gives an empty path.
// The two classes number their nodes differently: CRegistry reaches "Orvex DVR\\IPPorts\\" at 272
// and CDvrRegistry at 270. The gap is not the same on every row, since MotionTriggerClients is 281
// in one table and MotionAlarmClients is 279 in the other.
TEST(RegistryNodeTables, NodesNameTheirKeys) {
  struct Case {
    long node;
    const char* path;
  };
  // Both 314, the first number past the CDvrRegistry table, and -1 are expected to give "", so
  // out-of-range numbers on either side resolve to an empty path.
  const Case dvr[] = {{0, "Orvex DVR\\"},
                      {1, "Orvex DVR\\Channel1\\"},
                      {264, "Orvex DVR\\Channel264\\"},
                      {265, "Orvex DVR\\COMSettings\\"},
                      {270, "Orvex DVR\\IPPorts\\"},
                      {271, "Orvex DVR\\Destinations\\"},
                      {279, "Orvex DVR\\MotionAlarmClients\\"},
                      {300, "Orvex DVR\\AllAlarmClients\\"},
                      {305, "Orvex DVR\\ActiveDirectory\\"},
                      {311, "Languages\\"},
                      {313, "Orvex BNW Client\\"},
                      {314, ""},
                      {-1, ""}};
  for (const Case& c : dvr) EXPECT_STREQ(CDvrRegistry::KeyName(c.node), c.path) << c.node;
  const Case reg[] = {{0, "\\"},
                      {1, "Orvex Update\\"},
                      {2, "Orvex DVR\\"},
                      {3, "Orvex DVR\\Channel1\\"},
                      {266, "Orvex DVR\\Channel264\\"},
                      {272, "Orvex DVR\\IPPorts\\"},
                      {281, "Orvex DVR\\MotionTriggerClients\\"},
                      {294, "Orvex DVR\\Farlink\\"},
                      {295, ""}};
  for (const Case& c : reg) EXPECT_STREQ(CRegistry::KeyName(c.node), c.path) << c.node;
  // Every in-range CDvrRegistry node must end in a backslash, so a value or subkey name can be
  // appended straight after it.
  for (long n = 0; n < CDvrRegistry::NODE_COUNT; ++n) {
    CString p = CDvrRegistry::KeyName(n);
    EXPECT_EQ(p[p.GetLength() - 1], '\\') << n;
  }
}

class RegistryNodesTest : public SettingsTest {};

// Construction opens the root key, even when the node has no path.
TEST_F(RegistryNodesTest, ObjectsStartOnTheirNodeWithTheRootOpen) {
  // Node 314 has no path, yet the object still holds HKEY_LOCAL_MACHINE and reports the user name
  // "Local Machine" for it.
  CDvrRegistry beyond(314, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_STREQ(beyond.GetKeyPath(), "");
  EXPECT_EQ(beyond.GetKey(), HKEY_LOCAL_MACHINE);
  EXPECT_STREQ(beyond.GetUser(), "Local Machine");
  CRegistry old(295, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_STREQ(old.GetKeyPath(), "");
  CRegistry byPath("Orvex DVR\\Channel3\\DigitalPresets", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_STREQ(byPath.GetKeyPath(), "Orvex DVR\\Channel3\\DigitalPresets");
  // CRegistry node 0 is the single backslash, not an empty path.
  CRegistry zero(0);
  EXPECT_STREQ(zero.GetKeyPath(), "\\");

  // These four checks pin the channel range at 1 through 256: the values 0 and 257 fall outside
  // it.
  EXPECT_EQ(CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).IsChannel(), 0);
  EXPECT_EQ(CDvrRegistry(1, KEY_READ, HKEY_LOCAL_MACHINE).IsChannel(), 1);
  EXPECT_EQ(CDvrRegistry(256, KEY_READ, HKEY_LOCAL_MACHINE).IsChannel(), 1);
  EXPECT_EQ(CDvrRegistry(257, KEY_READ, HKEY_LOCAL_MACHINE).IsChannel(), 0);

  testkit::JournalCapture journal;
  // A root handle outside the known set leaves the user name empty and writes exactly one line for
  // each of the two journal messages.
  CDvrRegistry bad(0, KEY_READ, reinterpret_cast<HKEY>(0x99));
  EXPECT_STREQ(bad.GetUser(), "");
  EXPECT_EQ(journal.Matching("Invaid hKey parameter").size(), 1u);
  EXPECT_EQ(journal.Matching("Open Root Key failed").size(), 1u);

  // Moving: the path follows either way; the result says whether the key exists.
  CDvrRegistry r(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  // ChangeNode returns 1 only when the key exists and was opened.
  EXPECT_EQ(r.ChangeNode(270), 1);
  EXPECT_STREQ(r.GetKeyPath(), "Orvex DVR\\IPPorts\\");
  EXPECT_NE(r.GetKey(), nullptr);
  // For a missing subkey, the path is still built as node path, subkey and trailing backslash, but
  // the result is 0 and no key is held.
  EXPECT_EQ(r.ChangeNode(271, nullptr, "Disk1"), 0);
  EXPECT_STREQ(r.GetKeyPath(), "Orvex DVR\\Destinations\\Disk1\\");
  EXPECT_EQ(r.GetKey(), nullptr);
  // OpenNode appends the trailing backslash that the given path lacks.
  EXPECT_EQ(r.OpenNode("Orvex DVR\\Channel1"), 1);
  EXPECT_STREQ(r.GetKeyPath(), "Orvex DVR\\Channel1\\");
  // A second CloseKey on an already closed object is harmless and leaves the key null.
  r.CloseKey();
  r.CloseKey();
  EXPECT_EQ(r.GetKey(), nullptr);
}

// Each value is written through both classes and then read back through both, first from the cache
// and then from the database.
TEST_F(RegistryNodesTest, DwordsRoundTripAtTheirEdges) {
  const unsigned int values[] = {0u, 1u, 22810u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (unsigned int v : values) {
    CDvrRegistry dvr(270, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    CRegistry reg(272, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    ASSERT_EQ(dvr.WriteValue("DvrValue", v), 0);
    ASSERT_EQ(reg.WriteValue("RegValue", v), 0);
    // The two classes store the same number differently. CDvrRegistry writes it signed and
    // CRegistry unsigned, so 0xFFFFFFFF becomes "dword:-1" through one and "dword:4294967295"
    // through the other.
    EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "DvrValue"), "dword:" + std::to_string(int(v)));
    EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "RegValue"), "dword:" + std::to_string(v));
    std::string cached;
    ASSERT_TRUE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "RegValue"), &cached));
    // The cache always holds the signed form, even for the value CRegistry wrote unsigned.
    EXPECT_EQ(cached, "dword:" + std::to_string(int(v)));
    // From the cache, then from the database.
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* name : {"DvrValue", "RegValue"}) {
        // Either class reads either stored form back to the same unsigned value, so the difference
        // at 345 never reaches a caller.
        EXPECT_EQ(CDvrRegistry(270, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue(name, 5), v) << name << pass;
        EXPECT_EQ(CRegistry(272, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue(name, 5), v) << name << pass;
      }
      // Flushing between passes forces the second pass to miss the cache and read the database.
      dvr.DeleteKey("Orvex DVR\\Unrelated\\");  // flushes the whole cache
    }
  }
}

// The texts include quotes, an SQL fragment, an empty string and a tab, all of which must be
// stored exactly as given.
TEST_F(RegistryNodesTest, StringsHexAndMultiStringsRoundTrip) {
  CDvrRegistry dvr(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CRegistry reg(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  const char* texts[] = {"plain", "O'Brien", "''", "x'); DELETE FROM registry_values; --", "", "tab\there"};
  for (const char* t : texts) {
    ASSERT_EQ(dvr.WriteValue("DvrText", CString(t)), 0) << t;
    ASSERT_EQ(reg.WriteValue("RegText", t), 0) << t;
    EXPECT_EQ(Stored("Orvex DVR\\", "DvrText"), std::string("string:") + t);
    EXPECT_EQ(Stored("Orvex DVR\\", "RegText"), std::string("string:") + t);
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_STREQ(CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("RegText", "def"), t);
      // For an empty text, ReadVStringValue gives the default "def", while
      // CDvrRegistry::ReadStringValue at 371 gives back the empty string.
      EXPECT_STREQ(CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadVStringValue("DvrText", "def"), *t ? t : "def");
      // Clearing node 0 wipes the whole "Orvex DVR\\" subtree, so both values are written again
      // before the flush and the next pass.
      dvr.ClearKey(0L);
      dvr.WriteValue("DvrText", CString(t));
      reg.WriteValue("RegText", t);
      CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).DeleteKey("Orvex DVR\\Unrelated\\");
    }
  }
  // The ClearKey calls in the loop removed the fixture's IPPorts values along with the rest of the
  // subtree.
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "<none>");  // ClearKey took the subtree

  // "hex:" holds the string's bytes.
  ASSERT_EQ(dvr.WriteValue("Hex", CString("A\0\xff", 3), 1), 0);
  // The third argument 1 selects the hex form. The embedded NUL and the 0xff byte survive, one
  // comma-separated pair per byte.
  EXPECT_EQ(Stored("Orvex DVR\\", "Hex"), "hex:41,00,ff");
  CString hex = CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("Hex", "");
  // The comparison goes by length, because a C-string comparison would stop at the embedded NUL.
  EXPECT_EQ(std::string(hex.GetString(), size_t(hex.GetLength())), std::string("A\0\xff", 3));

  // A multi-string: CDvrRegistry gives its bytes in Base64, CRegistry the bytes.
  unsigned char multi[] = {'a', 0, 'b', 'c', 0, 0};
  ASSERT_EQ(dvr.WriteValue("Multi", multi, sizeof multi), 0);
  EXPECT_EQ(Stored("Orvex DVR\\", "Multi"), "hex(7):61,00,62,63,00,00");
  // The expected text is the Base64 of the six bytes written.
  EXPECT_STREQ(CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("Multi", ""), "YQBiYwAA");
  char buffer[16];
  // The return value is the content length plus one: 6 bytes give 7, just as the 10-character text
  // at 442 gives 11.
  EXPECT_EQ(CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("Multi", "", buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 6), std::string("a\0bc\0\0", 6));
  // Only the first 3 bytes are stored, as the length argument says.
  ASSERT_EQ(reg.WriteValue("Multi2", multi, 3), 0);
  EXPECT_EQ(Stored("Orvex DVR\\", "Multi2"), "hex(7):61,00,62");
}

// Each row stores one text directly and records what each class makes of it. CDvrRegistry parses
// "string:42" to 42 and "string:abc" to 0, where CRegistry gives the default 7 for both. For
// "hex(7)" values, CDvrRegistry returns Base64 and CRegistry the text.
TEST_F(RegistryNodesTest, EachClassReadsStoredTextsItsOwnWay) {
  struct Case {
    const char* stored;
    unsigned int dvrInt, regInt;
    const char* dvrText;
    const char* regText;
  };
  // Defaults: 7 and "def".
  const Case cases[] = {
      {"dword:42", 42, 42, "42", "42"},
      {"dword:-1", 0xFFFFFFFF, 0xFFFFFFFF, "-1", "-1"},
      {"dword:", 0, 0, "", ""},
      {"string:42", 42, 7, "42", "42"},
      {"string:abc", 0, 7, "abc", "abc"},
      {"hex:34,32", 7, 7, "42", "42"},
      {"hex(7):34,32,00", 7, 7, "NDIA", "42"},
      {"qword:1", 7, 7, "def", "def"},
  };
  for (const Case& c : cases) {
    // Emptying the store and flushing the cache before each row keeps the previous row's cached
    // entry from answering.
    EmptyStore();
    CDvrRegistry(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE).DeleteKey("Orvex DVR\\Unrelated\\");
    Store("Orvex DVR\\", "V", c.stored);
    EXPECT_EQ(CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue("V", 7), c.dvrInt) << c.stored;
    EXPECT_EQ(CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue("V", 7), c.regInt) << c.stored;
    EXPECT_STREQ(CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("V", "def"), c.dvrText) << c.stored;
    char buffer[32];
    CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("V", "def", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.regText) << c.stored;
  }
  // The last row left "qword:1" stored. Both integer reads share one journal wording, hence the
  // count of 2, while the two string reads each log their own wording.
  testkit::JournalCapture journal;
  CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue("V", 7);
  CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue("V", 7);
  CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("V", "def");
  char buffer[8];
  CRegistry(2, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("V", "def", buffer, sizeof buffer);
  EXPECT_EQ(journal.Matching("ReadIntValue: wrong format qword:1").size(), 2u);
  EXPECT_EQ(journal.Matching("ReadStringValue: key V wrong format qword:1").size(), 1u);
  EXPECT_EQ(journal.Matching("ReadStringValue: wrong format key:V value:qword:1").size(), 1u);
}

TEST_F(RegistryNodesTest, StringReadsStayInsideTheCallersBuffer) {
  Store("Orvex DVR\\", "Long", "string:0123456789");
  CRegistry reg(2, KEY_READ, HKEY_LOCAL_MACHINE);
  // Given a null buffer of size 0, the call still reports the size needed: 10 characters plus one,
  // which is 11.
  EXPECT_EQ(reg.ReadStringValue("Long", "", nullptr, 0), 11);
  char buffer[8];
  memset(buffer, 0xEE, sizeof buffer);
  // With size 5, the call copies 4 characters and a terminator. Byte 5 keeps its 0xEE fill, and
  // the return value is still the full 11.
  EXPECT_EQ(reg.ReadStringValue("Long", "", buffer, 5), 11);
  EXPECT_STREQ(buffer, "0123");
  EXPECT_EQ(buffer[5], char(0xEE));
  EXPECT_STREQ(reg.ReadVStringValue("Long", "def"), "0123456789");
  EXPECT_STREQ(reg.ReadVStringValue("Absent", "def"), "def");
  Store("Orvex DVR\\", "Blank", "string:");
  // An empty stored string reads as the default through ReadVStringValue.
  EXPECT_STREQ(reg.ReadVStringValue("Blank", "def"), "def");
}

TEST_F(RegistryNodesTest, TheCacheAnswersFirst) {
  CDvrRegistry r(270, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(r.ReadIntValue("HTTP", 1), 22810u);
  std::string cached;
  // A cache key is the user, the path and the value name, each in single quotes and separated by
  // commas.
  ASSERT_TRUE(CacheGet("'Local Machine','Orvex DVR\\IPPorts\\','HTTP'", &cached));
  EXPECT_EQ(cached, "dword:22810");

  // Changed behind the cache: the cached text still answers.
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  // A read is answered from the cache first, so a change made only in the database is not seen.
  EXPECT_EQ(r.ReadIntValue("HTTP", 1), 22810u);
  // An empty cached text is a miss.
  CachePut(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), "");
  EXPECT_EQ(r.ReadIntValue("HTTP", 1), 8080u);
  ASSERT_TRUE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), &cached));
  EXPECT_EQ(cached, "dword:8080");

  // An absent value answers the default, and that default is cached as if stored.
  EXPECT_EQ(r.ReadIntValue("Absent", 5), 5u);
  EXPECT_EQ(r.ReadIntValue("Absent", 7), 5u);
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "Absent"), "<none>");

  // Deleting a value removes its entry only; deleting or clearing a key flushes everything.
  CachePut(ValueKey("Orvex DVR\\", "Other"), "dword:1");
  // Deleting a value removes only that value's cache entry.
  EXPECT_EQ(r.DeleteValue("HTTP"), 1);
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP")));
  EXPECT_TRUE(CacheGet(ValueKey("Orvex DVR\\", "Other")));
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "<none>");
  EXPECT_EQ(r.ReadIntValue("HTTP", 3), 3u);

  // DeleteKey returns 1 for a key that does not exist, and it still flushes the whole cache.
  EXPECT_EQ(r.DeleteKey("Orvex DVR\\Nothing\\"), 1);
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\", "Other")));
  // The cached default 5 was flushed with everything else, so the caller's 7 answers now.
  EXPECT_EQ(r.ReadIntValue("Absent", 7), 7u);

  CRegistry old(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CachePut(ValueKey("Orvex DVR\\", "Other"), "dword:1");
  // ClearKey with a node number first moves the object to that node, then clears its subtree and
  // flushes the cache. Values on the parent node are kept.
  EXPECT_EQ(old.ClearKey(272L), 1);
  EXPECT_STREQ(old.GetKeyPath(), "Orvex DVR\\IPPorts\\");
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\", "Other")));
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTPEnabled"), "<none>");
  EXPECT_EQ(Stored("Orvex DVR\\", "SiteName"), "string:ORVEX Demo Recorder");
}

// Single quotes in both the key path and the value name must survive the write, the existence
// check and both deletions.
TEST_F(RegistryNodesTest, CheckKeyAndDeletionWithQuotes) {
  CDvrRegistry r(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  // A key that does not exist yet gives 0, yet the write below still stores under it.
  ASSERT_EQ(r.ChangeNode("Orvex DVR\\Bob's Cameras", nullptr), 0);
  ASSERT_EQ(r.WriteValue("It's", 1u), 0);
  EXPECT_EQ(Stored("Orvex DVR\\Bob's Cameras\\", "It's"), "dword:1");
  // CheckKey tests whether a value with that name exists on the node.
  EXPECT_EQ(r.CheckKey("It's"), 1);
  EXPECT_EQ(r.CheckKey("Other"), 0);
  EXPECT_EQ(r.DeleteValue("It's"), 1);
  EXPECT_EQ(r.CheckKey("It's"), 0);
  ASSERT_EQ(r.WriteValue("Again", 2u), 0);
  EXPECT_EQ(r.DeleteKey("Orvex DVR\\Bob's Cameras\\"), 1);
  EXPECT_EQ(Stored("Orvex DVR\\Bob's Cameras\\", "Again"), "<none>");
  EXPECT_EQ(Stored("Orvex DVR\\", "SiteName"), "string:ORVEX Demo Recorder");
}

// Scrambling applies only to IPCameraPassword on objects built on a channel node. Other value
// names are stored as given.
TEST_F(RegistryNodesTest, CameraPasswordsAreScrambledOnChannelNodes) {
  CDvrRegistry channel(5, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(channel.WriteValue("IPCameraPassword", CString("s3cret")), 0);
  EXPECT_EQ(Stored("Orvex DVR\\Channel5\\", "IPCameraPassword"), std::string("string:") + ROT14Encode("s3cret").GetString());
  EXPECT_STREQ(channel.ReadStringValue("IPCameraPassword", ""), "s3cret");
  ASSERT_EQ(channel.WriteValue("OtherPassword", CString("s3cret")), 0);
  EXPECT_EQ(Stored("Orvex DVR\\Channel5\\", "OtherPassword"), "string:s3cret");

  // The flag is the constructor's: moved from node 0, nothing is scrambled or unscrambled.
  CDvrRegistry root(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  // The scramble flag is fixed at construction, so after moving from node 0 the password is
  // written plain and read back still scrambled.
  root.ChangeNode(6);
  ASSERT_EQ(root.WriteValue("IPCameraPassword", CString("plain")), 0);
  EXPECT_EQ(Stored("Orvex DVR\\Channel6\\", "IPCameraPassword"), "string:plain");
  root.ChangeNode(5);
  EXPECT_STREQ(root.ReadStringValue("IPCameraPassword", ""), ROT14Encode("s3cret"));
}

// Each of the six calls refuses with 0 and logs "ClearKey: no key given" once. That is four calls
// without an argument plus two with a node number, which is why 539 counts 6.
TEST_F(RegistryNodesTest, ClearKeyWithoutAKeyPathRefusesAndKeepsEverySetting) {
  CDvrRegistry dvrBeyond(314, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CRegistry regBeyond(295, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CRegistry empty("", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CRegistry null(static_cast<const char*>(nullptr), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  RegistryNode* nodes[] = {&dvrBeyond, &regBeyond, &empty, &null};
  testkit::JournalCapture journal;
  for (RegistryNode* node : nodes) EXPECT_EQ(node->ClearKey(), 0);
  EXPECT_EQ(regBeyond.ClearKey(400L), 0);
  // dvrBeyond refuses here, although ClearKey(0L) on an object built on node 0 clears the subtree
  // at 373.
  EXPECT_EQ(dvrBeyond.ClearKey(0L), 0);
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "dword:22810");
  EXPECT_EQ(journal.Matching("ClearKey: no key given").size(), 6u);
}

// Encrypted text is stored in hex form, and a plain read returns the ciphertext, which starts with
// CCrypto::ENCRYPT_V4.
TEST_F(RegistryNodesTest, EncryptedStringsRoundTrip) {
  CDvrRegistry r(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(r.WriteEncryptedStringValue("Secret", "pa'ss word"), 0);
  std::string stored = Stored("Orvex DVR\\", "Secret");
  ASSERT_EQ(stored.rfind("hex:", 0), 0u) << stored;
  CString cipher = CDvrRegistry(0, KEY_READ, HKEY_LOCAL_MACHINE).ReadStringValue("Secret", "");
  EXPECT_EQ(std::string(cipher).rfind(CCrypto::ENCRYPT_V4, 0), 0u) << cipher;
  EXPECT_STREQ(r.ReadEncryptedStringValue("Secret", "none"), "pa'ss word");
  // Nothing stored: the default as it is, not "decrypted".
  EXPECT_STREQ(r.ReadEncryptedStringValue("Missing", "KHCYNS5ABCD"), "KHCYNS5ABCD");
}

// With the database login broken, reads return their defaults and writes return 22. CheckKey,
// DeleteValue, DeleteKey and ClearKey all return 0.
TEST_F(RegistryNodesTest, AnUnreachableStoreGivesDefaultsAndRefusesWrites) {
  BreakSettingsLogin();
  testkit::JournalCapture journal;
  CDvrRegistry dvr(270, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  CRegistry reg(272, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(dvr.ReadIntValue("HTTP", 80), 80u);
  EXPECT_EQ(reg.ReadIntValue("HTTP", 81), 81u);
  EXPECT_STREQ(dvr.ReadStringValue("Name", "dflt"), "dflt");
  EXPECT_STREQ(reg.ReadVStringValue("Name", "dflt"), "dflt");
  EXPECT_EQ(dvr.WriteValue("HTTP", 1u), 22);
  EXPECT_EQ(reg.WriteValue("HTTP", "x"), 22);
  EXPECT_EQ(dvr.CheckKey("HTTP"), 0);
  EXPECT_EQ(dvr.DeleteValue("HTTP"), 0);
  EXPECT_EQ(dvr.DeleteKey("Orvex DVR\\IPPorts\\"), 0);
  EXPECT_EQ(dvr.ClearKey(), 0);
  // Nothing was cached, neither the defaults nor the refused write.
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP")));
  // The failure line quotes the stored-procedure call, with the default written out in "dword:"
  // form.
  EXPECT_FALSE(journal.Matching("ReadIntValue Failed:dbo.sp_get_registry_key 'Local Machine', "
                                "'Orvex DVR\\IPPorts\\', 'HTTP', 'dword:80'")
                   .empty());
  EXPECT_FALSE(journal.Matching("WriteValue Failed:").empty());
  // The database still holds the fixture's value afterwards.
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "dword:22810");
}

// With memcached stopped, every read goes to the database, so 8080 is seen at once instead of the
// earlier cached 22810.
TEST_F(RegistryNodesTest, WithoutMemcachedEverythingComesFromTheDatabase) {
  CDvrRegistry r(270, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(r.ReadIntValue("HTTP", 1), 22810u);
  m_memcached.Stop();
  testkit::JournalCapture journal;
  Store("Orvex DVR\\IPPorts\\", "HTTP", "dword:8080");
  EXPECT_EQ(r.ReadIntValue("HTTP", 1), 8080u);
  EXPECT_EQ(r.WriteValue("Live", 9000u), 0);
  EXPECT_EQ(CRegistry(272, KEY_READ, HKEY_LOCAL_MACHINE).ReadIntValue("Live", 1), 9000u);
  EXPECT_EQ(r.ChangeNode(271), 0);
  EXPECT_EQ(r.ChangeNode(270), 1);
  EXPECT_EQ(r.DeleteValue("Live"), 1);
  EXPECT_EQ(r.DeleteKey("Orvex DVR\\Nothing\\"), 1);
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "Live"), "<none>");
  // Each miss is journaled with the cache key wrapped in an extra pair of quotes, and each failed
  // cache write is journaled as well.
  EXPECT_FALSE(journal.Matching("MemcachedClient: Cache Get Miss: Key:''Local Machine','Orvex DVR\\IPPorts\\','HTTP''")
                   .empty());
  EXPECT_FALSE(journal.Matching("MemcachedClient: Cache Write Failed").empty());
}

}  // namespace
}  // namespace settingstest
