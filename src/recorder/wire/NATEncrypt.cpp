#include "recorder/wire/NATEncrypt.h"

namespace {

// The values live in one file shared with the simulated peers; only the relay pair is used here.
#define SUBSTITUTION_TABLE(name, ...) [[maybe_unused]] constexpr unsigned char k##name[256] = {__VA_ARGS__};
#include "common/crypto/SubstitutionTables.def"
#undef SUBSTITUTION_TABLE

void Map(const unsigned char* table, const unsigned char* in, int len, unsigned char* out) {
  if (!in || !out) return;
  for (int i = 0; i < len; ++i) out[i] = table[in[i]];
}

}  // namespace

void NATEncrypt(const unsigned char* in, int len, unsigned char* out) { Map(kRelayEncrypt, in, len, out); }

void NATDecrypt(const unsigned char* in, int len, unsigned char* out) { Map(kRelayDecrypt, in, len, out); }
