// Base64 (RFC 4648 alphabet) with optional CR LF line wrapping. Used for Basic credentials
// and tokens, cache keys, the safe-array blob and the "QRTB640" cipher texts.
//
// The coding steps are virtual so that a derived class can replace the bucket coding or the
// character filter; Encode and Decode reach them through the table.
#pragma once

#include "compat/system/Win32Types.h"

class CBase64 {
 public:
  CBase64() = default;
  virtual ~CBase64();
  CBase64(const CBase64&) = delete;
  CBase64& operator=(const CBase64&) = delete;

  // Encodes length bytes; lineLength 0 gives one line (every caller passes 0). The result is
  // EncodedMessage(), NUL-terminated.
  virtual void Encode(unsigned char* data, unsigned int length, unsigned int lineLength);
  // Decodes length characters; white space and line breaks inside are skipped. The result
  // is DecodedMessage() with GetDecodedLength() bytes, followed by a zero byte.
  virtual void Decode(unsigned char* text, unsigned int length);
  // strlen forms; a null pointer does nothing.
  virtual void Encode(const char* text);
  virtual void Decode(const char* text);

  virtual const unsigned char* DecodedMessage() const;
  virtual const char* EncodedMessage() const;

  virtual void AllocEncode(unsigned int size);
  virtual void AllocDecode(unsigned int size);
  virtual void SetEncodeBuffer(unsigned char* text, unsigned int length);
  virtual void SetDecodeBuffer(unsigned char* data, unsigned int length);
  virtual unsigned int GetDecodedLength();

 protected:
  struct TempBucket {
    unsigned char nData[4];
    unsigned char nSize;  // valid bytes, 1..4
    void Clear() { nData[0] = nData[1] = nData[2] = nData[3] = 0; nSize = 0; }
  };

  virtual void _EncodeToBuffer(const TempBucket& decode, unsigned char* buffer);
  virtual unsigned int _DecodeToBuffer(const TempBucket& decode, unsigned char* buffer);
  virtual void _EncodeRaw(TempBucket& out, const TempBucket& in);
  virtual void _DecodeRaw(TempBucket& out, const TempBucket& in);
  virtual bool _IsBadMimeChar(unsigned char c);

  static void _Init();

  static unsigned char m_DecodeTable[256];
  static bool m_Init;

  unsigned char* m_pDBuffer = nullptr;  // plain bytes
  char* m_pEBuffer = nullptr;           // Base64 text
  unsigned int m_nDBufLen = 0;
  unsigned int m_nEBufLen = 0;
  unsigned int m_nDDataLen = 0;
  unsigned int m_nEDataLen = 0;
};
