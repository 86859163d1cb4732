/*
 * Checks the fixed-size message record and its byte cipher against exact bytes: a fresh message,
 * the little-endian numeric fields at their offsets, the bounded text fields, and the cipher as a
 * reversible permutation of all 256 byte values. Each check reads the raw buffer through Bytes(),
 * so a change to any field's offset or size shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "recorder/wire/CNATMessage.h"
#include "recorder/wire/NATEncrypt.h"

namespace {

// Copies the whole record, SIZE bytes, into a string so that embedded zero bytes compare like any
// other byte.
std::string Bytes(const CNATMessage& m) {
  return std::string(reinterpret_cast<const char*>(m.Bytes()), CNATMessage::SIZE);
}

}  // namespace

TEST(CNATMessage, NewMessageIsHeaderUnknownCommandAndZeros) {
  CNATMessage m;
  // The expectation fixes SIZE at 72: the 4-byte header and 4-byte command, then 64 zero bytes.
  EXPECT_EQ(Bytes(m), std::string("HHHHUKDN") + std::string(64, '\0'));
  EXPECT_TRUE(m.IsCommand("UKDN"));
  EXPECT_EQ(std::string(m.Command().m_szCommand, 4), "UKDN");
  // A command header made on its own starts the same way, wherever its storage was.
  alignas(CNATCommand) unsigned char storage[sizeof(CNATCommand)];
  // The storage is filled with 0x5A first, so the check passes only if the constructor writes the
  // header and command itself instead of relying on zeroed memory.
  memset(storage, 0x5A, sizeof storage);
  auto* c = new (storage) CNATCommand;
  EXPECT_EQ(std::string(c->m_szHeader, 4) + std::string(c->m_szCommand, 4), "HHHHUKDN");
  CNATCommand local;
  EXPECT_EQ(std::string(local.m_szHeader, 4) + std::string(local.m_szCommand, 4), "HHHHUKDN");
}

TEST(CNATMessage, FieldsAreLittleEndianAtTheirOffsets) {
  CNATMessage m("CONR");
  m.SetAddress(0x0A010203);  // 10.1.2.3
  m.SetPort(22801);
  m.SetValue(30000);
  m.SetFlags(0x80000001u);
  m.SetEndpoint(0xC0A80105, 8080);  // 192.168.1.5
  const unsigned char* b = m.Bytes();
  EXPECT_EQ(0, memcmp(b, "HHHHCONR", 8));
  // Each value is stored low byte first: 0x0A010203 as 03 02 01 0A at offset 8, port 22801
  // (0x5911) as 11 59 00 00 at 12, 30000 (0x7530) as 30 75 00 00 at 16, and the flags at 20.
  const unsigned char expected[] = {0x03, 0x02, 0x01, 0x0A, 0x11, 0x59, 0x00, 0x00,
                                    0x30, 0x75, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80};
  EXPECT_EQ(0, memcmp(b + 8, expected, sizeof expected));
  // The endpoint address and a 16-bit port follow at offset 40; 8080 is 0x1F90, stored as 90 1F.
  const unsigned char endpoint[] = {0x05, 0x01, 0xA8, 0xC0, 0x90, 0x1F};
  EXPECT_EQ(0, memcmp(b + 40, endpoint, sizeof endpoint));
  EXPECT_EQ(m.GetEndpointAddress(), 0xC0A80105u);
  EXPECT_EQ(m.GetEndpointPort(), 8080);
  EXPECT_EQ(m.GetPort(), 22801u);
  EXPECT_EQ(m.GetFlags() & CNATMessage::FLAG_POLL, CNATMessage::FLAG_POLL);
  m.SetRelayPort(443);
  EXPECT_EQ(m.GetRelayPort(), 443);
  // The relay port is written over the same bytes at offset 40, and byte 42, which held 0xA8 of
  // the endpoint address, reads 0 afterwards.
  EXPECT_EQ(b[42], 0);  // the rest of the field is cleared
}

TEST(CNATMessage, TextFieldsAreBoundedAndReadBackTerminated) {
  CNATMessage m("REPT");
  m.SetSerial("ABCDEFGHIJKLMNOPQRST");  // 20 characters: the field holds 16, no NUL
  EXPECT_EQ(0, memcmp(m.Bytes() + 24, "ABCDEFGHIJKLMNOP", 16));
  // The serial field spans offsets 24 to 39, so byte 40 is untouched and still zero.
  EXPECT_EQ(m.Bytes()[40], 0);
  char serial[32];
  m.GetSerial(serial, sizeof serial);
  EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOP");
  char small[5];
  // A five-byte buffer takes four characters and the terminator.
  m.GetSerial(small, sizeof small);
  EXPECT_STREQ(small, "ABCD");

  std::string longName(40, 'n');
  m.SetName(longName.c_str(), CNATMessage::NAME_LENGTH - 1);  // keeps its NUL
  char name[64];
  m.GetName(name, sizeof name);
  // With 31 as the limit, 31 characters are stored and a NUL fills the field's 32nd byte.
  EXPECT_EQ(std::string(name), std::string(31, 'n'));
  m.SetName(longName.c_str());  // an alias may fill all 32 bytes
  m.GetName(name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(32, 'n'));
  m.SetName("REC1");
  m.GetName(name, sizeof name);
  EXPECT_STREQ(name, "REC1");
  // The name field starts at offset 40, and setting "REC1" zeroes the remaining 28 bytes up to the
  // end of the 72-byte record.
  EXPECT_EQ(0, memcmp(m.Bytes() + 44, std::string(28, '\0').data(), 28));
}

TEST(NATEncrypt, IsAPermutationUndoneByNATDecrypt) {
  unsigned char all[256], mapped[256], back[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  NATEncrypt(all, 256, mapped);
  bool seen[256] = {};
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    // A repeated output would mean two inputs share one mapping, so the mapping would not be a
    // permutation.
    EXPECT_FALSE(seen[mapped[i]]) << i;
    seen[mapped[i]] = true;
    moved += mapped[i] != i;
  }
  EXPECT_GT(moved, 200);
  NATDecrypt(mapped, 256, back);
  EXPECT_EQ(0, memcmp(all, back, 256));
  // The output and input may be the same buffer.
  NATEncrypt(all, 256, all);  // in place
  EXPECT_EQ(0, memcmp(all, mapped, 256));
}
