// The session cipher of tunnel and socket payloads: AES-128 on every whole 16-byte block
// independently (no chaining, no IV) and a 256-byte substitution for the length mod 16 tail
// bytes, so the cipher text is exactly as long as the plain text. The substitution pair is
// part of the wire format shared with the relay peers (SubstitutionTables.def).
//
// Rijndael::Encryption and ::Decryption are Crypto++'s BlockCipherFinal over the AES
// encryption and decryption rounds (their Enc and Dec classes are not public to name).
#pragma once

#include <cryptopp/aes.h>
#include <cryptopp/rijndael.h>

class OrvexEncryption : public CryptoPP::Rijndael::Encryption {
 public:
  // key: 16 bytes in every caller. A length AES does not accept throws
  // CryptoPP::InvalidKeyLength.
  OrvexEncryption(const unsigned char* key, unsigned long keyLength);

  // In place.
  void ProcessString(unsigned char* buffer, unsigned long length);
  // out and in are the same buffer or do not overlap.
  void ProcessString(unsigned char* out, const unsigned char* in, unsigned long length);

  static const unsigned char (&_encrypt_dictionary)[256];
};

class OrvexDecryption : public CryptoPP::Rijndael::Decryption {
 public:
  OrvexDecryption(const unsigned char* key, unsigned long keyLength);

  void ProcessString(unsigned char* buffer, unsigned long length);
  void ProcessString(unsigned char* out, const unsigned char* in, unsigned long length);

  // The inverse permutation of OrvexEncryption::_encrypt_dictionary.
  static const unsigned char (&_decrypt_dictionary)[256];
};
