// The fixed 72-byte relay message spoken on every control step of the relay tunnel: the
// recorder's control and session connections and a client's tunnel through the relay.
//
// Integers are little-endian on the wire whatever the host; an IPv4 address is a u32 whose
// most significant byte is the first octet (the IPString2Uint value).
//
//   0  "HHHH"          4  command (four letters)   8  address      12 port or length
//  16  interval, token, time-out or 1              20 flags or session type
//  24  16 bytes: serial text (NUL-padded) or session key wire form
//  40  32 bytes: name text (NUL-padded), or u32 IPv4 at 40 + u16 port at 44, or u16 at 40
#pragma once

#include <cstddef>

#include "compat/system/Win32Types.h"

// The first 8 bytes of a relay message: "HHHH" and the command.
struct CNATCommand {
  char m_szHeader[4] = {'H', 'H', 'H', 'H'};
  char m_szCommand[4] = {'U', 'K', 'D', 'N'};
};

class CNATMessage {
 public:
  static constexpr size_t SIZE = 72;
  static constexpr size_t KEY_LENGTH = 16;   // field at 24
  static constexpr size_t NAME_LENGTH = 32;  // field at 40

  // Field 20 of "SEND"/"RECV": bits 0-1 select the relay substitution, bit 31 asks for a
  // poll ("RECV") or marks urgent data ("SEND").
  static constexpr DWORD FLAG_SUBSTITUTE_MASK = 0x3;
  static constexpr DWORD FLAG_POLL = 0x80000000u;

  // "HHHH", "UKDN" and 64 zero bytes.
  CNATMessage();
  // The same with the given command (its first four characters; shorter is NUL-padded).
  explicit CNATMessage(const char* command);

  // The command as four characters; IsCommand compares all four.
  void SetCommand(const char* command);
  BOOL IsCommand(const char* command) const;
  // The command as a C string (4 characters and NUL) in out[5].
  void GetCommand(char out[5]) const;

  DWORD GetAddress() const { return GetU32(8); }
  void SetAddress(DWORD value) { SetU32(8, value); }
  DWORD GetPort() const { return GetU32(12); }  // port or length
  void SetPort(DWORD value) { SetU32(12, value); }
  DWORD GetValue() const { return GetU32(16); }  // interval, token, time-out or 1
  void SetValue(DWORD value) { SetU32(16, value); }
  DWORD GetFlags() const { return GetU32(20); }  // flags or session type
  void SetFlags(DWORD value) { SetU32(20, value); }

  // Field at 24 as 16 raw bytes (the session key wire form).
  void SetKey(const BYTE key[KEY_LENGTH]);
  void GetKey(BYTE key[KEY_LENGTH]) const;
  // Field at 24 as text: at most 16 characters, NUL-padded; a 16-character text fills the
  // field without a terminator. GetSerial copies at most 16 characters and always
  // NUL-terminates within size bytes.
  void SetSerial(const char* text);
  void GetSerial(char* out, size_t size) const;

  // Field at 40 as text: at most maxChars (up to 32) characters, NUL-padded. GetName copies
  // at most 32 characters and always NUL-terminates within size bytes.
  void SetName(const char* text, size_t maxChars = NAME_LENGTH);
  void GetName(char* out, size_t size) const;
  // Field at 40 as an endpoint: u32 IPv4 at 40, u16 port at 44.
  void SetEndpoint(DWORD ipv4, WORD port);
  DWORD GetEndpointAddress() const { return GetU32(40); }
  WORD GetEndpointPort() const { return GetU16(44); }
  // Field at 40 as a u16 relay port.
  WORD GetRelayPort() const { return GetU16(40); }
  void SetRelayPort(WORD port);

  const CNATCommand& Command() const { return *reinterpret_cast<const CNATCommand*>(m_bytes); }
  unsigned char* Bytes() { return m_bytes; }
  const unsigned char* Bytes() const { return m_bytes; }

 private:
  DWORD GetU32(size_t offset) const;
  void SetU32(size_t offset, DWORD value);
  WORD GetU16(size_t offset) const;
  void SetU16(size_t offset, WORD value);

  unsigned char m_bytes[SIZE];
};

static_assert(sizeof(CNATMessage) == CNATMessage::SIZE, "the relay message is 72 bytes on the wire");
static_assert(sizeof(CNATCommand) == 8, "the command header is the first 8 bytes");
