/*
 * Builds and checks salted password hashes. HashPassword draws 16 random salt bytes, hex-encodes
 * them and derives with kRounds iterations. VerifyPassword splits the stored text on '$',
 * re-derives with the stored hex salt and round count, and compares both hex strings over their
 * full length.
 */
#include "PasswordHash.h"

#include <random>
#include <vector>

#include "Sha256.h"

namespace sqlstandin {

namespace {

constexpr int kRounds = 1000;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The salt here is the hex text, not the raw bytes. Each round hashes the previous digest followed
// by salt and password, and the 32-byte result becomes 64 hex characters.
std::string Derive(const std::string& password, const std::string& salt, int rounds) {
  std::string h = salt + password;
  for (int i = 0; i < rounds; ++i) {
    auto d = Sha256(h + salt + password);
    h.assign(d.begin(), d.end());
  }
  return Hex(h);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == sep) parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

}  // namespace

std::string HashPassword(const std::string& password) {
  std::random_device rd;
  std::string salt;
  for (int i = 0; i < 16; ++i) salt.push_back(char(rd() & 0xFF));
  std::string saltHex = Hex(salt);
  return "sha256$" + std::to_string(kRounds) + "$" + saltHex + "$" + Derive(password, saltHex, kRounds);
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
  auto parts = Split(stored, '$');
  if (parts.size() != 4 || parts[0] != "sha256") return false;
  int rounds = 0;
  for (char c : parts[1]) {
    // The bound is tested before multiplying, so rounds never exceeds 10000009 and cannot overflow
    // int.
    if (c < '0' || c > '9' || rounds > 1000000) return false;
    rounds = rounds * 10 + (c - '0');
  }
  if (rounds < 1) return false;
  std::string actual = Derive(password, parts[2], rounds);
  if (actual.size() != parts[3].size()) return false;
  unsigned diff = 0;
  // Every byte difference is ORed in, so the loop never stops at the first mismatch.
  for (size_t i = 0; i < actual.size(); ++i) diff |= unsigned(actual[i] ^ parts[3][i]);
  return diff == 0;
}

}  // namespace sqlstandin
