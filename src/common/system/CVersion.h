// The program's version value: major, minor and revision numbers with the fixed text form
// "%d.%02d.%04d", comparisons, and stepping with roll-over (revision 0..9999, minor 0..99).
#pragma once

// The server's own version, answered to "--version" as "version=<this> +++".
#define ORVEX_OWN_VERSION "12.49.0000"

class CVersion {
 public:
  static constexpr int TEXT_SIZE = 11;
  static constexpr long MAX_REVISION = 9999;
  static constexpr long MAX_MINOR = 99;

  CVersion() = default;
  CVersion(long major, long minor, long revision) : m_nMajor(major), m_nMinor(minor), m_nRevision(revision) {}
  // The three numbers of other (not its text).
  explicit CVersion(const CVersion* other);
  // The version of an installed program or library (see getVersionL); null: this program's
  // own. When it cannot be read, logged, and the numbers read -1 (not valid).
  explicit CVersion(const char* file);

  // Numbers from "major.minor[.revision]" (at most the first 12 characters): 0 without a
  // minor part; numbers not reached are -1.
  int ParseString(const char* text);
  CVersion& FromString(const char* text);
  // The text form, kept in the object.
  char* Format();
  int IsValid() const { return m_nMajor >= 0 && m_nMinor >= 0 && m_nRevision >= 0; }

  long Major() const { return m_nMajor; }
  long Minor() const { return m_nMinor; }
  long Revision() const { return m_nRevision; }
  void Major(long v) { m_nMajor = v; }
  void Minor(long v) { m_nMinor = v; }
  void Revision(long v) { m_nRevision = v; }
  const char* Text() const { return m_szText; }

  bool operator==(const CVersion& o) const { return Compare(o) == 0; }
  bool operator<(const CVersion& o) const { return Compare(o) < 0; }
  bool operator<=(const CVersion& o) const { return Compare(o) <= 0; }
  bool operator>(const CVersion& o) const { return Compare(o) > 0; }
  bool operator>=(const CVersion& o) const { return Compare(o) >= 0; }

  CVersion& operator++();
  CVersion operator++(int);
  CVersion& operator--();
  CVersion operator--(int);
  // The revision before the step when only it changed, else the minor before the step.
  long Increment();
  // The revision, minor or major before the step, whichever was the highest that changed.
  long Decrement();

 private:
  int Compare(const CVersion& o) const;

  char m_szText[TEXT_SIZE] = {0};
  long m_nMajor = 0;
  long m_nMinor = 0;
  long m_nRevision = 0;
};
