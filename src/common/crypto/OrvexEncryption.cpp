/*
 * Implements both session cipher classes on top of Crypto++ Rijndael. Each calls the shared
 * Process helper, which hands all whole 16-byte blocks to the cipher in one call and maps the
 * remaining tail bytes through a substitution table. The tables are expanded once from the .def
 * file into the Tables struct.
 */
#include "common/crypto/OrvexEncryption.h"

namespace {

// The one copy of the tables is the data file that the Python peers read as well.
struct Tables {
#define SUBSTITUTION_TABLE(name, ...) static constexpr unsigned char name[256] = {__VA_ARGS__};
#include "common/crypto/SubstitutionTables.def"
#undef SUBSTITUTION_TABLE
};

constexpr unsigned long kBlock = 16;

template <class Cipher>
void Process(Cipher& cipher, const unsigned char* table, unsigned char* out, const unsigned char* in,
             unsigned long length) {
  // Clears the low four bits. For 37 bytes, 32 go through AES and the last 5 through the table.
  const unsigned long whole = length & ~(kBlock - 1);
  // With no xor buffer, each block is transformed on its own, so parallel processing is allowed.
  if (whole) cipher.AdvancedProcessBlocks(in, nullptr, out, whole, CryptoPP::BlockTransformation::BT_AllowParallel);
  for (unsigned long i = whole; i < length; ++i) out[i] = table[in[i]];
}

}  // namespace

// The class statics are references bound to the table arrays, so no copy of a table is made.
const unsigned char (&OrvexEncryption::_encrypt_dictionary)[256] = Tables::SessionEncrypt;
const unsigned char (&OrvexDecryption::_decrypt_dictionary)[256] = Tables::SessionDecrypt;

OrvexEncryption::OrvexEncryption(const unsigned char* key, unsigned long keyLength)
    : CryptoPP::Rijndael::Encryption(key, keyLength) {}

void OrvexEncryption::ProcessString(unsigned char* buffer, unsigned long length) {
  Process(*this, _encrypt_dictionary, buffer, buffer, length);
}

void OrvexEncryption::ProcessString(unsigned char* out, const unsigned char* in, unsigned long length) {
  Process(*this, _encrypt_dictionary, out, in, length);
}

OrvexDecryption::OrvexDecryption(const unsigned char* key, unsigned long keyLength)
    : CryptoPP::Rijndael::Decryption(key, keyLength) {}

void OrvexDecryption::ProcessString(unsigned char* buffer, unsigned long length) {
  Process(*this, _decrypt_dictionary, buffer, buffer, length);
}

void OrvexDecryption::ProcessString(unsigned char* out, const unsigned char* in, unsigned long length) {
  Process(*this, _decrypt_dictionary, out, in, length);
}
