// The registry functions over the settings database (the stand-in) and a real memcached:
// key regulation, the hex codec, opening keys, typed reads with the caller's buffer length,
// enumeration, deletion with its cache flush, and texts with quotes.
#include <cstring>
#include <string>

#include "SettingsTestSupport.h"
#include "common/settings/CMemcachedClient.h"
#include "common/settings/CommaDelimitedHexString.h"
#include "common/settings/RegGetRegulatedKey.h"
#include "common/settings/RegistryValueStore.h"

namespace settingstest {
namespace {

// The rows show the rule: everything up to and including the vendor segment is dropped unless that
// segment begins the path, letters are upper-cased, and exactly one trailing backslash is ensured.
// A path that ends at the marker gives the empty key, and so does the empty path.
TEST(RegGetRegulatedKey, OneSpellingPerKey) {
  const char* cases[][2] = {
      {"SOFTWARE\\QRT Tech\\Orvex DVR\\Channel1", "ORVEX DVR\\CHANNEL1\\"},
      {"Orvex DVR", "ORVEX DVR\\"},
      {"orvex dvr", "ORVEX DVR\\"},
      {"ORVEX DVR\\", "ORVEX DVR\\"},
      {"QRT TECH\\X", "QRT TECH\\X\\"},  // the marker at position 0 is the key's own name
      {"a\\qrt tech\\", ""},
      {"", ""},
  };
  // Each input is streamed after its expectation, so a failing row names its own input.
  for (auto& c : cases) EXPECT_STREQ(RegGetRegulatedKey(c[0]), c[1]) << c[0];
  // A null path is accepted and gives the empty string, the same as an empty path.
  EXPECT_STREQ(RegGetRegulatedKey(nullptr), "");
}

// Each byte is encoded as two lower-case hex digits, and the digits for successive bytes are
// joined by commas.
TEST(CommaDelimitedHexString, EncodesAndDecodes) {
  CString out;
  // Each CString is built with an explicit length, so the embedded zero in the next case and the
  // 0xff byte here both reach the encoder.
  EncodeCommaDelimitedHexString(out, CString("\x0a\xff", 2));
  EXPECT_STREQ(out, "0a,ff");
  EncodeCommaDelimitedHexString(out, CString("a\0b", 3));
  EXPECT_STREQ(out, "61,00,62");
  EncodeCommaDelimitedHexString(out, CString());
  EXPECT_STREQ(out, "");

  struct Case {
    const char* in;
    std::string bytes;
  };
  // In the decode rows, empty fields between commas are skipped, and a field that is not hex
  // ("zz") still yields one zero byte. A three-digit field such as 141 yields the single byte
  // 0x41.
  const Case cases[] = {{"0a,ff", "\x0a\xff"},  {"0a,,ff", "\x0a\xff"},        {",0a,", "\x0a"},
                        {"zz,41", std::string("\0A", 2)}, {"141", "\x41"},   {"", ""},
                        {"61,00,62", std::string("a\0b", 3)}};
  for (const Case& c : cases) {
    DecodeCommaDelimitedHexString(out, CString(c.in));
    // The comparison uses the CString's own length, because decoded bytes may contain zeros that
    // would cut a C-string comparison short.
    EXPECT_EQ(std::string(out.GetString(), size_t(out.GetLength())), c.bytes) << c.in;
  }
}

// The output buffer has room for MAX_REGULATED_KEY characters plus a terminator. The expected text
// comes from the suite's MemcachedKey helper, so the test checks that RegulateKey and the helper
// agree and that the reported length matches strlen.
TEST(CMemcachedClientKey, LastBytesInBase64) {
  char out[CMemcachedClient::MAX_REGULATED_KEY + 1];
  unsigned long length = 0;
  CMemcachedClient::RegulateKey("'a','b','c'", 11, out, &length);
  EXPECT_STREQ(out, MemcachedKey("'a','b','c'").c_str());
  EXPECT_EQ(length, strlen(out));

  // This key is over 300 characters long, so RegulateKey must shorten it to exactly
  // MAX_REGULATED_KEY characters.
  std::string longKey = "'Local Machine','" + std::string(300, 'K') + "\\','Name'";
  // The buffer is filled with 0x7f first, so std::string(out) below only stops because RegulateKey
  // wrote its own terminator.
  memset(out, 0x7f, sizeof out);
  CMemcachedClient::RegulateKey(longKey.c_str(), longKey.size(), out, &length);
  EXPECT_EQ(length, CMemcachedClient::MAX_REGULATED_KEY);
  EXPECT_EQ(std::string(out), MemcachedKey(longKey));
}

// The fixture reuses the settings setup, which seeds the store with the demo rows that these tests
// read.
class RegistryValueStoreTest : public SettingsTest {};

TEST_F(RegistryValueStoreTest, OpensKeysThatHaveRows) {
  HKEY key = nullptr;
  // A handle that is neither a root nor one returned by RegOpenKeyEx gives 1012.
  EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x1234), "Orvex DVR", 0, KEY_READ, &key), 1012);
  // With a null subkey, the root itself is handed back as the opened key.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key), 0);
  EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
  // Closing a root succeeds but leaves the root usable.
  EXPECT_EQ(RegCloseKey(key), 0);  // a root stays
  EXPECT_EQ(RegCloseKey(nullptr), 0);

  // The demo seed has "Orvex DVR\IPPorts\"; any spelling of it opens.
  for (const char* path : {"Orvex DVR\\IPPorts\\", "orvex dvr\\ipports", "SOFTWARE\\QRT Tech\\Orvex DVR\\IPPorts",
                           "Orvex DVR"}) {
    key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), 0) << path;
    EXPECT_NE(key, nullptr);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(key), 0);  // closing twice does no harm
  }
  // Existence is cached as "TRUE" with its terminator, under the regulated path.
  std::string cached;
  // The existence entry's key is the quoted hive name followed by the quoted regulated path. Value
  // entries add the quoted value name as a third field, as in the later caching test.
  ASSERT_TRUE(CacheGet("'Local Machine','ORVEX DVR\\IPPORTS\\'", &cached));
  // The cached text has five bytes because it includes its terminating zero.
  EXPECT_EQ(cached, std::string("TRUE", 5));

  // No rows at or below: 259, not 2. Neither "_" nor "%" in a path is a wildcard.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\NoSuchKey", 0, KEY_READ, &key), 259);
  // The underscore and the percent sign are matched as literal characters, so neither this path
  // nor the next finds the seeded key.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\IPPort_", 0, KEY_READ, &key), 259);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex%", 0, KEY_READ, &key), 259);
  // The seeded rows belong to the local-machine hive, so the same path opened under
  // HKEY_CURRENT_USER finds nothing.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Orvex DVR", 0, KEY_READ, &key), 259);  // another user's rows
}

TEST_F(RegistryValueStoreTest, KeyPathsTooLongForTheRecordAreRefused) {
  // 1022 characters and the backslash: the longest path a record holds.
  std::string longest = std::string(1022, 'L');
  std::string tooLong = std::string(1023, 'L');
  Store(longest + "\\", "V", "string:fits");
  // The too-long row is stored as well, so the refusal below comes from the open itself and not
  // from a missing row.
  Store(tooLong + "\\", "V", "string:does not fit");
  HKEY key = nullptr;
  // The path has no trailing backslash. Regulation adds one, giving the 1023 characters a record
  // can hold. The letter L is already upper case, so regulation does not change the length in any
  // other way.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, longest.c_str(), 0, KEY_READ, &key), 0);
  char data[16];
  unsigned int length = sizeof data;
  EXPECT_EQ(RegQueryValueEx(key, "V", nullptr, nullptr, reinterpret_cast<unsigned char*>(data), &length), 0);
  // The "string:" prefix is stripped from the stored text, and what remains is written with its
  // terminator.
  EXPECT_STREQ(data, "fits");
  RegCloseKey(key);

  testkit::JournalCapture journal;
  key = nullptr;
  // With the added backslash, this path is one character longer than a record holds. The open
  // returns 259, leaves key unset and writes one journal line containing "too long".
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, KEY_READ, &key), 259);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(journal.Matching("too long").size(), 1u);
  // A path of 100000 characters is refused in the same way.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(100000, 'x').c_str(), 0, KEY_READ, &key), 259);
}

TEST_F(RegistryValueStoreTest, QueryReadsEveryValueForm) {
  const std::string path = "Orvex DVR\\Forms\\";
  // Both "dword:-1" and "dword:4294967295" give the same four 0xff bytes, so a negative number and
  // its unsigned equivalent read alike.
  Store(path, "Dword", "dword:-1");
  Store(path, "Big", "dword:4294967295");
  Store(path, "Text", "string:it's here");
  Store(path, "Hex", "hex:0a,ff,00,41");
  Store(path, "Multi", "hex(7):61,00,62,00,00");
  Store(path, "Empty", "");
  Store(path, "Odd", "qword:5");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\Forms", 0, KEY_READ, &key), 0);

  struct Case {
    const char* name;
    LONG result;
    unsigned int type;
    std::string data;  // the bytes written
    unsigned int length;
  };
  const Case cases[] = {
      {"Dword", 0, REG_DWORD, std::string("\xff\xff\xff\xff", 4), 4},
      {"Big", 0, REG_DWORD, std::string("\xff\xff\xff\xff", 4), 4},
      {"Text", 0, REG_SZ, std::string("it's here\0", 10), 10},
      {"Hex", 0, REG_BINARY, "\x0a\xff", 3},  // a zero byte ends the data; no terminator written
      {"Multi", 0, REG_MULTI_SZ, std::string("a\0", 2), 2},
      // The store answers the empty default for an absent value: an empty string.
      {"Absent", 0, REG_SZ, std::string("\0", 1), 1},
  };
  // The buffer is filled with 0xEE and the type starts at 99, so every write the call makes is
  // visible. The check on data[c.data.size()] proves that nothing was written past the expected
  // bytes.
  for (const Case& c : cases) {
    unsigned char data[64];
    memset(data, 0xEE, sizeof data);
    unsigned int type = 99, length = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, data, &length), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.data.size()), c.data) << c.name;
    EXPECT_EQ(data[c.data.size()], 0xEE) << c.name;
  }

  // An empty value text is "not found"; another form is refused and the buffers stay.
  unsigned char data[8] = {1, 2, 3};
  unsigned int type = 99, length = sizeof data;
  // A value whose stored text is empty answers 2, while an absent name answers the empty default
  // shown in the table.
  EXPECT_EQ(RegQueryValueEx(key, "Empty", nullptr, &type, data, &length), 2);
  testkit::JournalCapture journal;
  // An unknown prefix such as "qword:" gives 259, leaves type, length and buffer as they were, and
  // logs both the value name and its raw text.
  EXPECT_EQ(RegQueryValueEx(key, "Odd", nullptr, &type, data, &length), 259);
  EXPECT_EQ(type, 99u);
  EXPECT_EQ(length, sizeof data);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(journal.Matching("ReadStringValue: wrong format key:Odd value:qword:5").size(), 1u);

  // On a root: not supported.
  EXPECT_EQ(RegQueryValueEx(HKEY_LOCAL_MACHINE, "Text", nullptr, &type, data, &length), 259);
  EXPECT_EQ(journal.Matching("Not Supported").size(), 1u);
  RegCloseKey(key);
  // A closed handle is refused, not read.
  EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, data, &length), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryValueStoreTest, QueryHonoursTheCallersBufferLength) {
  Store("Orvex DVR\\Sizes\\", "Text", "string:twelve chars");
  Store("Orvex DVR\\Sizes\\", "Dword", "dword:7");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\Sizes", 0, KEY_READ, &key), 0);
  struct Case {
    const char* name;
    unsigned int room;
    LONG result;
    unsigned int length;
  };
  // "twelve chars" is 12 characters and needs 13 bytes with its terminator. Rooms of 0 and 12 give
  // 234 with length set to the 13 bytes needed, and only 13 succeeds. A DWORD value likewise needs
  // exactly 4.
  const Case cases[] = {{"Text", 0, 234, 13},  {"Text", 12, 234, 13}, {"Text", 13, 0, 13},
                        {"Dword", 3, 234, 4},  {"Dword", 4, 0, 4}};
  for (const Case& c : cases) {
    std::vector<unsigned char> data(c.room + 8, 0xEE);
    unsigned int type = 0, length = c.room;
    EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, data.data(), &length), c.result) << c.name << c.room;
    EXPECT_EQ(length, c.length) << c.name << c.room;
    // On success only the first c.length bytes may change. On 234 the buffer must stay untouched
    // from its first byte.
    size_t untouched = c.result == 0 ? c.length : 0;
    for (size_t i = untouched; i < data.size(); ++i) ASSERT_EQ(data[i], 0xEE) << c.name << c.room << " at " << i;
  }
  // Without a buffer: the length alone.
  unsigned int type = 0, length = 0;
  // A null data pointer turns the call into a size query: it returns 0 and fills in the length and
  // the type.
  EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, nullptr, &length), 0);
  EXPECT_EQ(length, 13u);
  EXPECT_EQ(type, REG_SZ);
  // A buffer without its length cannot be filled safely.
  unsigned char data[64];
  // A data buffer with no length pointer gives ERROR_INVALID_PARAMETER.
  EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryValueStoreTest, QueryCachesUnderTheRegulatedPath) {
  Store("Orvex DVR\\Cached\\", "Port", "dword:22810");
  HKEY key = nullptr;
  // The key is opened with a lower-case path, yet the cache entry is found below under the
  // upper-case regulated path.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "orvex dvr\\cached", 0, KEY_READ, &key), 0);
  DWORD port = 0;
  unsigned int length = sizeof port;
  ASSERT_EQ(RegQueryValueEx(key, "Port", nullptr, nullptr, reinterpret_cast<unsigned char*>(&port), &length), 0);
  EXPECT_EQ(port, 22810u);
  std::string cached;
  ASSERT_TRUE(CacheGet("'Local Machine','ORVEX DVR\\CACHED\\','Port'", &cached));
  // Value entries are cached as raw text without a terminator, unlike the five-byte "TRUE"
  // existence entry.
  EXPECT_EQ(cached, "dword:22810");  // without a terminator

  // A hit answers without the database; an empty entry is a miss.
  CachePut("'Local Machine','ORVEX DVR\\CACHED\\','Port'", "dword:1");
  ASSERT_EQ(RegQueryValueEx(key, "Port", nullptr, nullptr, reinterpret_cast<unsigned char*>(&port), &length), 0);
  EXPECT_EQ(port, 1u);
  // An empty cache entry counts as a miss, so the read falls back to the stored row and gets 22810
  // again.
  CachePut("'Local Machine','ORVEX DVR\\CACHED\\','Port'", "");
  ASSERT_EQ(RegQueryValueEx(key, "Port", nullptr, nullptr, reinterpret_cast<unsigned char*>(&port), &length), 0);
  EXPECT_EQ(port, 22810u);
  RegCloseKey(key);
}

TEST_F(RegistryValueStoreTest, EnumeratesSubKeysToTheEnd) {
  // The store is emptied first, so the key has exactly these two subkeys.
  EmptyStore();
  Store("Orvex DVR\\Destinations\\Beta\\", "Type", "dword:0");
  Store("Orvex DVR\\Destinations\\Alpha\\", "Type", "dword:0");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\Destinations", 0, KEY_READ, &key), 0);
  char name[64];
  unsigned int length = sizeof name;
  // Beta was stored before Alpha, yet index 0 returns Alpha, so subkeys are enumerated in name
  // order rather than insertion order.
  ASSERT_EQ(RegEnumKeyEx(key, 0, name, &length), 0);
  EXPECT_STREQ(name, "Alpha");
  // The returned length counts the terminator: five letters plus one gives 6.
  EXPECT_EQ(length, 6u);
  length = sizeof name;
  ASSERT_EQ(RegEnumKeyEx(key, 1, name, &length), 0);
  EXPECT_STREQ(name, "Beta");
  length = sizeof name;
  // Index 2 is one past the last subkey and gives 259.
  EXPECT_EQ(RegEnumKeyEx(key, 2, name, &length), 259);  // the store answers "0"
  // An index with its top bit set also gives 259.
  EXPECT_EQ(RegEnumKeyEx(key, 0x80000000u, name, &length), 259);

  // A buffer as long as the name, without room for the terminator.
  memset(name, 0xEE, sizeof name);
  // Five bytes hold the letters but not the terminator. The call gives 234, sets length to the 6
  // bytes needed and leaves the buffer untouched.
  length = 5;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length), 234);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(name[0], char(0xEE));
  // A missing length pointer or a missing name buffer also gives 234.
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, nullptr), 234);
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key, 0, nullptr, &length), 234);

  // A root handle and a null handle both give 259. RegEnumValue also answers 259 for this key.
  EXPECT_EQ(RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, name, &length), 259);
  EXPECT_EQ(RegEnumKeyEx(nullptr, 0, name, &length), 259);
  EXPECT_EQ(RegEnumValue(key, 0, name, &length), 259);
  RegCloseKey(key);
}

TEST_F(RegistryValueStoreTest, DeleteFlushesTheCacheAndClearsTheSubtree) {
  Store("Orvex DVR\\Gone\\", "A", "dword:1");
  Store("Orvex DVR\\Gone\\Below\\", "B", "dword:2");
  Store("Orvex DVR\\Kept\\", "C", "dword:3");
  // The cache entry belongs to a key that is not deleted, so its disappearance later can only come
  // from a flush of the whole cache.
  CachePut(ValueKey("Orvex DVR\\Kept\\", "C"), "dword:3");

  // A handle the store does not know gives 1012 and flushes nothing.
  EXPECT_EQ(SHDeleteKey(reinterpret_cast<HKEY>(0x42), "Orvex DVR\\Gone"), 1012);
  EXPECT_TRUE(CacheGet(ValueKey("Orvex DVR\\Kept\\", "C")));
  // No key: refused, rather than every key of the user cleared.
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, ""), 1012);
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, nullptr), 1012);
  // The refused calls above leave the stored rows unchanged.
  EXPECT_EQ(Stored("Orvex DVR\\Kept\\", "C"), "dword:3");

  // The lower-case spelling matches the regulated rows. Deletion removes the key and every row
  // below it, and then the whole cache is emptied, including the entry for the kept key.
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, "orvex dvr\\gone"), 0);
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\Kept\\", "C")));
  EXPECT_EQ(Stored("Orvex DVR\\Gone\\", "A"), "<none>");
  EXPECT_EQ(Stored("Orvex DVR\\Gone\\Below\\", "B"), "<none>");
  EXPECT_EQ(Stored("Orvex DVR\\Kept\\", "C"), "dword:3");
}

TEST_F(RegistryValueStoreTest, TextsWithQuotesStayInsideTheirLiterals) {
  const std::string path = "Orvex DVR\\It's\\";
  // The path, the value name and the text all contain single quotes, and the text also contains a
  // statement terminator and a comment marker.
  Store(path, "O'Brien", "string:x'); DELETE FROM registry_values; --");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\It's", 0, KEY_READ, &key), 0);
  char data[128];
  unsigned int length = sizeof data;
  ASSERT_EQ(RegQueryValueEx(key, "O'Brien", nullptr, nullptr, reinterpret_cast<unsigned char*>(data), &length), 0);
  // The text comes back character for character, so the quotes stayed part of the value.
  EXPECT_STREQ(data, "x'); DELETE FROM registry_values; --");
  char name[64];
  length = sizeof name;
  // The key has no subkeys, so even index 0 gives 259.
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &length), 259);
  RegCloseKey(key);
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, "Orvex DVR\\It's"), 0);
  EXPECT_EQ(Stored(path, "O'Brien"), "<none>");
  // The seeded row outside the deleted subtree survives, so the delete affected only its own key.
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "dword:22810");
}

TEST_F(RegistryValueStoreTest, UnreachableStoreAnswersNotFound) {
  // BreakSettingsLogin makes the settings database unreachable. Opening a key then gives 259,
  // deletion gives 1012, and the stored row is unchanged.
  BreakSettingsLogin();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Orvex DVR\\IPPorts", 0, KEY_READ, &key), 259);
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, "Orvex DVR\\IPPorts"), 1012);
  EXPECT_EQ(Stored("Orvex DVR\\IPPorts\\", "HTTP"), "dword:22810");
}

// The cache entry is gone after the failed deletion, so the flush does not depend on the statement
// succeeding.
TEST_F(RegistryValueStoreTest, DeleteFlushesEvenWhenTheStatementFails) {
  CachePut(ValueKey("Orvex DVR\\IPPorts\\", "HTTP"), "dword:1");
  BreakSettingsLogin();
  EXPECT_EQ(SHDeleteKey(HKEY_LOCAL_MACHINE, "Orvex DVR\\IPPorts"), 1012);
  EXPECT_FALSE(CacheGet(ValueKey("Orvex DVR\\IPPorts\\", "HTTP")));
}

}  // namespace
}  // namespace settingstest
