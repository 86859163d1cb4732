/*
 * Builds and reads the 72-byte relay message in place. Text fields are NUL-padded copies bounded
 * by the field size. Integers are written byte by byte in little-endian order, so the layout is
 * the same on any host.
 */
#include "recorder/wire/CNATMessage.h"

#include <cstring>

namespace {

// Copies at most maxChars characters of text into a field and pads the rest with NULs.
void PutText(unsigned char* field, size_t fieldSize, const char* text, size_t maxChars) {
  // The field is zeroed first, so shorter text leaves none of the old bytes behind, and a null
  // text yields a field of NULs.
  memset(field, 0, fieldSize);
  if (!text) return;
  if (maxChars > fieldSize) maxChars = fieldSize;
  // A text of exactly fieldSize characters fills the field with no terminator.
  size_t n = strnlen(text, maxChars);
  memcpy(field, text, n);
}

// Copies a NUL-padded field (possibly without a terminator) out as a C string.
void GetText(const unsigned char* field, size_t fieldSize, char* out, size_t size) {
  if (!out || size == 0) return;
  // The length is bounded by the field, so an unterminated field stops at its end. It is then cut
  // to size - 1, so a 16-character serial read into a 10-byte buffer gives 9 characters.
  size_t n = strnlen(reinterpret_cast<const char*>(field), fieldSize);
  if (n > size - 1) n = size - 1;
  memcpy(out, field, n);
  out[n] = '\0';
}

}  // namespace

CNATMessage::CNATMessage() : CNATMessage("UKDN") {}

CNATMessage::CNATMessage(const char* command) {
  memset(m_bytes, 0, sizeof m_bytes);
  memcpy(m_bytes, "HHHH", 4);
  SetCommand(command);
}

void CNATMessage::SetCommand(const char* command) { PutText(m_bytes + 4, 4, command, 4); }

BOOL CNATMessage::IsCommand(const char* command) const {
  unsigned char want[4];
  // The wanted command is padded the same way SetCommand pads. "AB" therefore matches a stored
  // "AB" followed by two NULs, and a longer text is compared by its first four characters only.
  PutText(want, 4, command, 4);
  return memcmp(m_bytes + 4, want, 4) == 0;
}

void CNATMessage::GetCommand(char out[5]) const { GetText(m_bytes + 4, 4, out, 5); }

// SetKey and SetSerial write the same bytes 24..39, so whichever is called last wins.
void CNATMessage::SetKey(const BYTE key[KEY_LENGTH]) { memcpy(m_bytes + 24, key, KEY_LENGTH); }

void CNATMessage::GetKey(BYTE key[KEY_LENGTH]) const { memcpy(key, m_bytes + 24, KEY_LENGTH); }

void CNATMessage::SetSerial(const char* text) { PutText(m_bytes + 24, KEY_LENGTH, text, KEY_LENGTH); }

void CNATMessage::GetSerial(char* out, size_t size) const { GetText(m_bytes + 24, KEY_LENGTH, out, size); }

void CNATMessage::SetName(const char* text, size_t maxChars) { PutText(m_bytes + 40, NAME_LENGTH, text, maxChars); }

void CNATMessage::GetName(char* out, size_t size) const { GetText(m_bytes + 40, NAME_LENGTH, out, size); }

void CNATMessage::SetEndpoint(DWORD ipv4, WORD port) {
  // The whole 32-byte field is zeroed first, so bytes 46..71 keep no text from an earlier SetName.
  memset(m_bytes + 40, 0, NAME_LENGTH);
  SetU32(40, ipv4);
  SetU16(44, port);
}

void CNATMessage::SetRelayPort(WORD port) {
  memset(m_bytes + 40, 0, NAME_LENGTH);
  SetU16(40, port);
}

DWORD CNATMessage::GetU32(size_t offset) const {
  const unsigned char* p = m_bytes + offset;
  // For example, bytes 01 02 03 04 read as 0x04030201.
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void CNATMessage::SetU32(size_t offset, DWORD value) {
  unsigned char* p = m_bytes + offset;
  p[0] = BYTE(value);
  p[1] = BYTE(value >> 8);
  p[2] = BYTE(value >> 16);
  p[3] = BYTE(value >> 24);
}

WORD CNATMessage::GetU16(size_t offset) const {
  const unsigned char* p = m_bytes + offset;
  return WORD(p[0] | p[1] << 8);
}

void CNATMessage::SetU16(size_t offset, WORD value) {
  unsigned char* p = m_bytes + offset;
  p[0] = BYTE(value);
  p[1] = BYTE(value >> 8);
}
