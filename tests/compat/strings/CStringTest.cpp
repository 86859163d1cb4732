/*
 * Checks CString's observable behaviour through its public calls, plus a look at the CStringData
 * header that sits just before the characters: its reference count and the pool that owns it.
 * Copies share one counted buffer, and any writer copies it first. Locking sets the count to -1.
 * Buffers come from four fixed pools or, above 512 characters, from the heap. Two attribute
 * functions and a static object also build and check strings before static initialisers run and
 * after static destructors. A failure there ends the process with exit code 90, 91 or 92.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "TestKit.h"
#include "compat/strings/CString.h"

namespace {

// The character pointer sits right after the header, so stepping one CStringData back gives the
// header. The tests use it to read the count and to ask a pool whether it owns the block.
const CStringData* Header(const CString& s) {
  return reinterpret_cast<const CStringData*>(static_cast<const char*>(s)) - 1;
}
// The count is 1 for a private buffer and grows by one for each copy that shares it. The tests
// below expect -1 for the shared empty datum and for locked buffers.
int Refs(const CString& s) { return Header(s)->nRefs.load(); }
// Copies exactly GetLength bytes, so embedded NULs survive, where a C-string conversion would stop
// at the first one.
std::string Bytes(const CString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Strings used while static objects are built (before any initialiser of the strings module
// could have run) and after static objects of every file were destroyed: the pools must be
// there both times.
char g_builtBeforeStatics[1100];
// Strings made before static initialisers and released only after static destructors.
CString* g_outliving[5];
// One length per pool and one for the heap: 10, 100, 200 and 400 fall into the 64, 128, 256 and
// 512 pools, and 1000 goes to the heap.
const int kOutlivingLengths[5] = {10, 100, 200, 400, 1000};

// Priority 101 is the earliest one user code may take, so this runs before ordinary static
// initialisers. Here 3 + 100 + 600 gives a 703-character heap string, Format appends "|703", and
// Right(4) keeps "|703".
__attribute__((constructor(101))) void UseStringsBeforeStaticInitialisers() {
  CString small("abc");
  CString large(' ', 600);
  CString joined = small + CString('x', 100) + large;
  // The argument points into joined's own buffer while Format rewrites that same string.
  joined.Format("%s|%d", static_cast<const char*>(joined), joined.GetLength());
  // A plain char array needs no construction, so the text is still there when the test at 174
  // reads it.
  snprintf(g_builtBeforeStatics, sizeof g_builtBeforeStatics, "%s", static_cast<const char*>(joined.Right(4)));
  // Allocated with new and held through raw pointers, so no static destructor ever touches them;
  // only the destructor function below releases them.
  for (int i = 0; i < 5; ++i) g_outliving[i] = new CString('o', kOutlivingLengths[i]);
}

// Works with strings of every pool (and the heap) and checks them; any fault ends the
// process with a failure code, which fails whichever test this process ran.
void ExerciseEveryPool(const char* tag) {
  for (int n : {10, 100, 200, 400, 1000}) {
    CString s('z', n);
    CString copy = s;
    // copy shares s's buffer, so the append must copy first; the check below that s still has
    // length n depends on that.
    copy += tag;
    copy.Format("%s%s", static_cast<const char*>(copy), tag);
    // Each round adds the tag twice: with tag "after exit" (10 characters) and n = 10 the length
    // is 30. _exit skips the handlers and static destructors that are already running or done.
    if (copy.GetLength() != n + 2 * static_cast<int>(strlen(tag)) || copy[0] != 'z' || s.GetLength() != n) _exit(90);
  }
}

// A static object of this file: it holds strings of every pool and works with strings while
// it is destroyed, whatever the order of destruction between files.
struct StaticHolder {
  CString held[5] = {CString('a', 10), CString('b', 100), CString('c', 200), CString('d', 400), CString('e', 1000)};
  // Other files' static objects may already be gone when this runs, so the pools must still serve
  // strings of every size.
  ~StaticHolder() {
    for (CString& s : held) {
      CString copy = s;
      // copy shares s's buffer, so MakeUpper must copy before writing. That leaves both lengths
      // equal and s unchanged.
      copy.MakeUpper();
      if (copy.GetLength() != s.GetLength()) _exit(91);
    }
    ExerciseEveryPool("static destructor");
  }
} g_staticHolder;

// Runs after every static object of the program was destroyed.
__attribute__((destructor)) void UseStringsAfterStaticDestructors() {
  for (int i = 0; i < 5; ++i) {
    // Each string was made before static initialisers, so this compares pooled blocks that lived
    // through all of static teardown. The delete then hands them back to pools that must still
    // accept them.
    if (*g_outliving[i] != CString('o', kOutlivingLengths[i])) _exit(92);
    delete g_outliving[i];
  }
  ExerciseEveryPool("after exit");
}

}  // namespace

// The expected text is 3 + 100 + 600 = 703 after the separator that Format added.
TEST(CString, PoolsServeStringsBeforeStaticInitialisers) { EXPECT_STREQ(g_builtBeforeStatics, "|703"); }

TEST(CString, ConstructionTable) {
  struct Case {
    const char* name;
    CString s;
    std::string bytes;
  };
  // A null pointer, a zero count and a negative count each give the empty string, just as empty
  // text does.
  const Case cases[] = {
      {"default", CString(), ""},
      {"null text", CString(static_cast<const char*>(nullptr)), ""},
      {"empty text", CString(""), ""},
      {"text", CString("abc"), "abc"},
      {"counted with NULs", CString("a\0b\0", 4), std::string("a\0b\0", 4)},
      {"counted zero", CString("abc", 0), ""},
      {"counted negative", CString("abc", -1), ""},
      {"counted null", CString(nullptr, 3), ""},
      {"repeat", CString('x', 3), "xxx"},
      {"repeat zero", CString('x', 0), ""},
      {"repeat negative", CString('x', -4), ""},
      {"char", CString('q'), "q"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(c.s), c.bytes) << c.name;
    // operator[] accepts the index equal to the length and returns the terminator there.
    EXPECT_EQ(c.s[c.s.GetLength()], '\0') << c.name;
    if (c.bytes.empty()) {
      // An empty result allocates nothing; it points at the one shared empty datum.
      EXPECT_EQ(static_cast<const char*>(c.s), _afxPchNil) << c.name;
    }
  }
}

TEST(CString, EmptyStringsAreTheSharedDatum) {
  // The empty datum's count is -1 and stays -1 through copying, assigning and Empty, so empty
  // strings never touch a count.
  EXPECT_EQ(Header(AfxGetEmptyString()), _afxDataNil);
  EXPECT_EQ(_afxDataNil->nRefs.load(), -1);
  CString empty;
  CString copy(empty);
  CString assigned;
  assigned = copy;
  EXPECT_EQ(static_cast<const char*>(copy), _afxPchNil);
  EXPECT_EQ(static_cast<const char*>(assigned), _afxPchNil);
  CString s("abc");
  s.Empty();
  EXPECT_EQ(static_cast<const char*>(s), _afxPchNil);
  EXPECT_EQ(_afxDataNil->nRefs.load(), -1);
  // The shared terminator must still be NUL, so nothing wrote into the empty datum.
  EXPECT_EQ(_afxInitData.nil[0], '\0');
}

TEST(CString, CopiesShareAndWritersCopyFirst) {
  CString a("abc");
  CString b = a;
  // A copy takes the same characters and raises the count to 2 instead of allocating.
  EXPECT_EQ(static_cast<const char*>(a), static_cast<const char*>(b));
  EXPECT_EQ(Refs(a), 2);
  // Writing to a shared buffer gives b its own copy, and a's count falls back to 1.
  b.MakeUpper();
  EXPECT_NE(static_cast<const char*>(a), static_cast<const char*>(b));
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(b), "ABC");
  EXPECT_EQ(Refs(a), 1);
  EXPECT_EQ(Refs(b), 1);

  CString c;
  c = a;
  EXPECT_EQ(Refs(a), 2);
  c += "d";  // shared: a new buffer of exactly the new length
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(c), "abcd");
  // When c copied before appending, it released its share of a's buffer, so a's count is 1 again.
  EXPECT_EQ(Refs(a), 1);

  // Whole-string extractions share; parts do not.
  CString whole = a.Left(100);
  // Left(100) of a 3-character string clamps to the whole string, so it shares the buffer. Mid(0,
  // 3) and Right(3) also cover all of it, while Mid(1) needs a new buffer.
  EXPECT_EQ(static_cast<const char*>(whole), static_cast<const char*>(a));
  EXPECT_EQ(static_cast<const char*>(a.Mid(0, 3)), static_cast<const char*>(a));
  EXPECT_EQ(static_cast<const char*>(a.Right(3)), static_cast<const char*>(a));
  EXPECT_NE(static_cast<const char*>(a.Mid(1)), static_cast<const char*>(a));
}

TEST(CString, MovesTakeTheBufferAndLeaveTheEmptyString) {
  CString a("moved text");
  const char* p = a;
  // The move steals the pointer without touching the count and leaves the source on the empty
  // datum.
  CString b(std::move(a));
  EXPECT_EQ(static_cast<const char*>(b), p);
  EXPECT_EQ(static_cast<const char*>(a), _afxPchNil);  // NOLINT(bugprone-use-after-move)
  CString c("x");
  // Move assignment releases c's own "x" buffer, and the count of the moved buffer stays 1.
  c = std::move(b);
  EXPECT_EQ(static_cast<const char*>(c), p);
  EXPECT_EQ(Refs(c), 1);
}

TEST(CString, LockedBuffersAreCopiedNotShared) {
  CString a("locked");
  CString shared = a;
  // a was shared with shared, so LockBuffer first gave a a private copy and then set its count to
  // -1.
  char* p = a.LockBuffer();
  EXPECT_NE(p, static_cast<const char*>(shared));  // locking made it private first
  EXPECT_EQ(Refs(a), -1);
  CString copy = a;
  EXPECT_NE(static_cast<const char*>(copy), p);
  EXPECT_EQ(Bytes(copy), "locked");
  CString target("t");
  target = a;
  EXPECT_NE(static_cast<const char*>(target), p);
  // Moving from a locked buffer copies, and a copy may fail to allocate: the moves must not
  // promise never to throw, or a failed allocation there would end the process.
  EXPECT_FALSE(std::is_nothrow_move_constructible_v<CString>);
  EXPECT_FALSE(std::is_nothrow_move_assignable_v<CString>);
  // A locked buffer cannot be given away, so the move allocates a copy and a keeps p.
  CString moved(std::move(a));
  EXPECT_NE(static_cast<const char*>(moved), p);
  EXPECT_EQ(static_cast<const char*>(a), p);  // the locked buffer stays with its owner
  EXPECT_EQ(Bytes(moved), "locked");
  a = "other";  // an assignment writes into the locked buffer itself
  EXPECT_EQ(static_cast<const char*>(a), p);
  a.Empty();  // truncated in place
  EXPECT_EQ(static_cast<const char*>(a), p);
  EXPECT_EQ(a.GetLength(), 0);
  a = "again";
  // Unlocking sets the count back to 1, and after that copies share again: copy2 gets p and the
  // count becomes 2.
  a.UnlockBuffer();
  EXPECT_EQ(Refs(a), 1);
  CString copy2 = a;
  EXPECT_EQ(static_cast<const char*>(copy2), p);
  EXPECT_EQ(Refs(a), 2);
  // Unlocking a buffer that is not locked must not overwrite its count.
  a.UnlockBuffer();
  EXPECT_EQ(Refs(a), 2);
  // The empty datum stays as it is.
  CString empty;
  // Locking the empty string returns the shared empty pointer and leaves its -1 alone.
  EXPECT_EQ(empty.LockBuffer(), _afxPchNil);
  empty.UnlockBuffer();
  EXPECT_EQ(_afxDataNil->nRefs.load(), -1);
}

// A length is rounded up to the smallest pool that fits it, for example 65 to 128. Above 512 the
// heap gives exactly the length, so 513 stays 513 and no pool owns the block.
TEST(CString, PoolBoundaries) {
  struct Case {
    int length;
    int allocLength;
    CFixedAlloc* pool;
  };
  const Case cases[] = {
      {1, 64, &_afxAlloc64()},     {64, 64, &_afxAlloc64()},     {65, 128, &_afxAlloc128()},
      {128, 128, &_afxAlloc128()}, {129, 256, &_afxAlloc256()},  {256, 256, &_afxAlloc256()},
      {257, 512, &_afxAlloc512()}, {512, 512, &_afxAlloc512()},  {513, 513, nullptr},
      {4000, 4000, nullptr},
  };
  CFixedAlloc* pools[] = {&_afxAlloc64(), &_afxAlloc128(), &_afxAlloc256(), &_afxAlloc512()};
  for (const Case& c : cases) {
    CString s('a', c.length);
    EXPECT_EQ(s.GetLength(), c.length);
    EXPECT_EQ(s.GetAllocLength(), c.allocLength) << c.length;
    // Exactly one pool should claim a pooled string, and none should claim a heap string.
    for (CFixedAlloc* pool : pools) EXPECT_EQ(pool->Owns(Header(s)), pool == c.pool) << c.length;
  }
  // Each pool element is 16 bytes larger than the capacity it serves: 64 needs 80 bytes, and 512
  // needs 528.
  EXPECT_EQ(_afxAlloc64().GetAllocSize(), 80u);
  EXPECT_EQ(_afxAlloc128().GetAllocSize(), 144u);
  EXPECT_EQ(_afxAlloc256().GetAllocSize(), 272u);
  EXPECT_EQ(_afxAlloc512().GetAllocSize(), 528u);
  EXPECT_EQ(_afxAlloc512().GetBlockSize(), 64u);
}

TEST(CString, FixedAllocHandsOutLowestFirstAndReusesTheLastFreed) {
  // The elements are 80 bytes, and the fifth Alloc below lands in a second block, so one block
  // holds four.
  CFixedAlloc pool(80, 4);
  char* e[5];
  for (auto& p : e) p = static_cast<char*>(pool.Alloc());
  // Elements are handed out at rising addresses 80 apart: e[3] is 3 × 80 = 240 past e[0].
  EXPECT_EQ(e[1], e[0] + 80);
  EXPECT_EQ(e[3], e[0] + 240);
  EXPECT_TRUE(pool.Owns(e[4]));  // a second block
  // Only an element's start address counts as owned; one byte inside it does not.
  EXPECT_FALSE(pool.Owns(e[0] + 1));
  pool.Free(e[2]);
  pool.Free(e[1]);
  // The free list is last in, first out: e[1] was freed last, so it comes back first, then e[2].
  EXPECT_EQ(pool.Alloc(), e[1]);
  EXPECT_EQ(pool.Alloc(), e[2]);
}

TEST(CString, AssignmentKeepsAnUnsharedBufferWhenItFits) {
  // 50 characters land in the 64 pool, so the short text below fits and the address stays.
  CString s('x', 50);
  const char* p = s;
  s = "short";
  EXPECT_EQ(static_cast<const char*>(s), p);
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(static_cast<const char*>(s), p);  // keeps its capacity with length 0
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetAllocLength(), 64);
  s = CString('y', 100);
  // A 100-character value needs the 128 pool.
  EXPECT_EQ(s.GetAllocLength(), 128);
  // Assigning a part of itself.
  s = "0123456789";
  // The source is offset 4 of s's own buffer, so the copy has to cope with the overlap; the result
  // is "456789".
  s = static_cast<const char*>(s) + 4;
  EXPECT_EQ(Bytes(s), "456789");
  s = 'c';
  EXPECT_EQ(Bytes(s), "c");
}

TEST(CString, Concatenation) {
  const char* null = nullptr;
  EXPECT_EQ(Bytes(CString("ab") + CString("cd")), "abcd");
  EXPECT_EQ(Bytes(CString("ab") + "cd"), "abcd");
  EXPECT_EQ(Bytes("ab" + CString("cd")), "abcd");
  EXPECT_EQ(Bytes(CString("ab") + 'c'), "abc");
  EXPECT_EQ(Bytes('a' + CString("bc")), "abc");
  EXPECT_EQ(Bytes(CString("ab") + null), "ab");
  EXPECT_EQ(Bytes(null + CString("ab")), "ab");
  // Adding an empty string to an empty string allocates nothing and yields the empty datum.
  EXPECT_EQ(static_cast<const char*>(CString() + ""), _afxPchNil);
  // A sum above 512 gets exactly its length.
  EXPECT_EQ((CString('a', 300) + CString('b', 300)).GetAllocLength(), 600);

  CString s("abc");
  const char* p = s;
  s += "def";  // fits the 64 pool: in place
  EXPECT_EQ(static_cast<const char*>(s), p);
  s += null;
  s += "";
  s += CString();
  EXPECT_EQ(Bytes(s), "abcdef");
  // The appended text is read from the same buffer that is growing.
  s += s;  // itself
  EXPECT_EQ(Bytes(s), "abcdefabcdef");
  // s + 6 is the second "abcdef", so the result is 18 characters.
  s += static_cast<const char*>(s) + 6;  // a part of itself
  EXPECT_EQ(Bytes(s), "abcdefabcdefabcdef");
  CString big('x', 60);
  big += CString('y', 10);  // does not fit: exactly the new length, rounded to its pool
  EXPECT_EQ(big.GetLength(), 70);
  EXPECT_EQ(big.GetAllocLength(), 128);
  CString huge('x', 600);
  // The last 10 characters of a 600-character heap string are appended from its own buffer. That
  // gives exactly 610, and the tail must still read as 'x'.
  huge += static_cast<const char*>(huge) + 590;
  EXPECT_EQ(huge.GetAllocLength(), 610);
  EXPECT_EQ(huge.Right(20), CString('x', 20));
}

TEST(CString, ComparisonTable) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
    int signNoCase;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0}, {"abc", "abd", -1, -1}, {"b", "a", 1, 1},  {"ABC", "abc", -1, 0},
      {"\x80", "a", 1, 1},  {"", "a", -1, -1},      {"a", "", 1, 1},   {"ab", "abc", -1, -1},
  };
  // Compare only promises a sign, so results are reduced to -1, 0 or 1 first.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    CString a(c.a);
    CString b(c.b);
    EXPECT_EQ(sign(a.Compare(c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(a.CompareNoCase(c.b)), c.signNoCase) << c.a << " " << c.b;
    EXPECT_EQ(a == b, c.sign == 0);
    EXPECT_EQ(a == c.b, c.sign == 0);
    EXPECT_EQ(c.a == b, c.sign == 0);
    EXPECT_EQ(a != b, c.sign != 0);
    EXPECT_EQ(a < b, c.sign < 0);
    EXPECT_EQ(c.a < b, c.sign < 0);
    EXPECT_EQ(a > c.b, c.sign > 0);
    EXPECT_EQ(a <= b, c.sign <= 0);
    EXPECT_EQ(a >= c.b, c.sign >= 0);
  }
  // A null pointer compares as the empty string.
  EXPECT_TRUE(CString() == static_cast<const char*>(nullptr));
  // Up to the first NUL, as strcmp.
  EXPECT_TRUE(CString("ab\0x", 4) == CString("ab\0y", 4));
}

TEST(CString, SearchTable) {
  struct Case {
    const char* text;
    int (*op)(const CString&);
    int expected;
    const char* what;
  };
  const Case cases[] = {
      {"abc", [](const CString& s) { return s.Find('c', 3); }, -1, "Find(c, 3)"},
      {"abc", [](const CString& s) { return s.Find('c', 2); }, 2, "Find(c, 2)"},
      {"abc", [](const CString& s) { return s.Find('a', -5); }, 0, "Find(a, -5)"},
      {"abc", [](const CString& s) { return s.Find('\0'); }, 3, "Find(NUL)"},
      {"", [](const CString& s) { return s.Find('\0'); }, -1, "Find(NUL) of empty"},
      {"", [](const CString& s) { return s.Find('a'); }, -1, "Find(a) of empty"},
      {"abc", [](const CString& s) { return s.Find(""); }, 0, "Find(\"\")"},
      {"abc", [](const CString& s) { return s.Find("", 3); }, 3, "Find(\"\", 3)"},
      {"abc", [](const CString& s) { return s.Find("c", 3); }, -1, "Find(\"c\", 3)"},
      {"abc", [](const CString& s) { return s.Find("", 4); }, -1, "Find(\"\", 4)"},
      {"abcabc", [](const CString& s) { return s.Find("bc", 2); }, 4, "Find(\"bc\", 2)"},
      {"abcabc", [](const CString& s) { return s.Find("bc", -3); }, 1, "Find(\"bc\", -3)"},
      {"abc", [](const CString& s) { return s.Find(static_cast<const char*>(nullptr)); }, -1, "Find(null)"},
      {"abcabc", [](const CString& s) { return s.ReverseFind('b'); }, 4, "ReverseFind(b)"},
      {"abc", [](const CString& s) { return s.ReverseFind('z'); }, -1, "ReverseFind(z)"},
      {"abc", [](const CString& s) { return s.FindOneOf("zc"); }, 2, "FindOneOf(zc)"},
      {"abc", [](const CString& s) { return s.FindOneOf(nullptr); }, -1, "FindOneOf(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op(CString(c.text)), c.expected) << c.what << " in " << c.text;
}

TEST(CString, ExtractionTable) {
  struct Case {
    CString (*op)(const CString&);
    const char* expected;
    const char* what;
  };
  const Case cases[] = {
      {[](const CString& s) { return s.Mid(-3, 2); }, "ab", "Mid(-3, 2)"},
      {[](const CString& s) { return s.Mid(10, 2); }, "", "Mid(10, 2)"},
      {[](const CString& s) { return s.Mid(2); }, "cdef", "Mid(2)"},
      {[](const CString& s) { return s.Mid(-2); }, "abcdef", "Mid(-2)"},
      {[](const CString& s) { return s.Mid(4, INT_MAX); }, "ef", "Mid(4, INT_MAX)"},
      {[](const CString& s) { return s.Mid(INT_MAX, INT_MAX); }, "", "Mid(INT_MAX, INT_MAX)"},
      {[](const CString& s) { return s.Mid(1, -1); }, "", "Mid(1, -1)"},
      {[](const CString& s) { return s.Left(2); }, "ab", "Left(2)"},
      {[](const CString& s) { return s.Left(-1); }, "", "Left(-1)"},
      {[](const CString& s) { return s.Left(100); }, "abcdef", "Left(100)"},
      {[](const CString& s) { return s.Right(2); }, "ef", "Right(2)"},
      {[](const CString& s) { return s.Right(-2); }, "", "Right(-2)"},
      {[](const CString& s) { return s.SpanIncluding("cba"); }, "abc", "SpanIncluding"},
      {[](const CString& s) { return s.SpanIncluding(nullptr); }, "", "SpanIncluding(null)"},
      {[](const CString& s) { return s.SpanExcluding("ed"); }, "abc", "SpanExcluding"},
      {[](const CString& s) { return s.SpanExcluding(nullptr); }, "abcdef", "SpanExcluding(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.op(CString("abcdef"))), c.expected) << c.what;
}

TEST(CString, ModificationTable) {
  struct Case {
    const char* text;
    int (*op)(CString&);
    int result;
    std::string after;
    const char* what;
  };
  const char* null = nullptr;
  (void)null;
  const Case cases[] = {
      {"abcd", [](CString& s) { return s.Delete(1, 1); }, 4, "acd", "Delete(1, 1)"},
      {"abcd", [](CString& s) { return s.Delete(-5, 2); }, 4, "cd", "Delete(-5, 2)"},
      {"abcd", [](CString& s) { return s.Delete(3, 10); }, 4, "abc", "Delete(3, 10)"},
      {"abcd", [](CString& s) { return s.Delete(4, 1); }, 4, "abcd", "Delete(4, 1)"},
      {"abcd", [](CString& s) { return s.Delete(1, 0); }, 4, "abcd", "Delete(1, 0)"},
      {"abcd", [](CString& s) { return s.Delete(1, INT_MAX); }, 4, "a", "Delete(1, INT_MAX)"},
      {"ab", [](CString& s) { return s.Insert(99, "xy"); }, 4, "abxy", "Insert(99, xy)"},
      {"ab", [](CString& s) { return s.Insert(-1, 'z'); }, 3, "zab", "Insert(-1, z)"},
      {"ab", [](CString& s) { return s.Insert(1, 'z'); }, 3, "azb", "Insert(1, z)"},
      {"ab", [](CString& s) { return s.Insert(1, static_cast<const char*>(nullptr)); }, 2, "ab", "Insert(1, null)"},
      {"", [](CString& s) { return s.Insert(5, "q"); }, 1, "q", "Insert into empty"},
      {"abc", [](CString& s) { return s.Insert(1, static_cast<const char*>(s) + 1); }, 5, "abcbc", "Insert itself"},
      {"aaaa", [](CString& s) { return s.Replace("aa", "b"); }, 2, "bb", "Replace(aa, b)"},
      {"banana", [](CString& s) { return s.Replace("a", static_cast<const char*>(nullptr)); }, 3, "bnn",
       "Replace(a, null)"},
      {"banana", [](CString& s) { return s.Replace('a', 'a'); }, 0, "banana", "Replace(a, a)"},
      {"banana", [](CString& s) { return s.Replace('a', 'o'); }, 3, "bonono", "Replace(a, o)"},
      {"banana", [](CString& s) { return s.Replace("an", "ANAN"); }, 2, "bANANANANa", "Replace grows"},
      {"abc", [](CString& s) { return s.Replace("", "x"); }, 0, "abc", "Replace(empty, x)"},
      {"abc", [](CString& s) { return s.Replace(static_cast<const char*>(nullptr), "x"); }, 0, "abc",
       "Replace(null, x)"},
      {"abc", [](CString& s) { return s.Replace("z", "x"); }, 0, "abc", "Replace(z, x)"},
      {"abab", [](CString& s) { return s.Replace(static_cast<const char*>(s) + 2, "x"); }, 2, "xx",
       "Replace itself"},
      {"banana", [](CString& s) { return s.Remove('a'); }, 3, "bnn", "Remove(a)"},
      {"", [](CString& s) { return s.Remove('a'); }, 0, "", "Remove from empty"},
  };
  for (const Case& c : cases) {
    CString s(c.text);
    CString other = s;  // shared: every change must leave this one alone
    EXPECT_EQ(c.op(s), c.result) << c.what;
    EXPECT_EQ(Bytes(s), c.after) << c.what;
    EXPECT_EQ(Bytes(other), c.text) << c.what;
  }
}

TEST(CString, ReplaceContinuesBehindEmbeddedNuls) {
  // Both halves are replaced, even though they sit past an embedded NUL: the length goes from 7 to
  // 9 and back to 7.
  CString s(std::string("aXb\0aXb", 7).c_str(), 7);
  EXPECT_EQ(s.Replace("X", "YY"), 2);
  EXPECT_EQ(Bytes(s), std::string("aYYb\0aYYb", 9));
  EXPECT_EQ(s.Replace("YY", "Z"), 2);
  EXPECT_EQ(Bytes(s), std::string("aZb\0aZb", 7));
  // A shrinking replacement never finds matches in the stale tail of its own buffer.
  CString t("aacaaaa");
  // "aacaaaa" matches at 0, 3 and 5, so three replacements leave "c".
  EXPECT_EQ(t.Replace("aa", ""), 3);
  EXPECT_EQ(Bytes(t), "c");
  // An unshared buffer with room keeps its address; one without is reallocated exactly.
  CString u("abc");
  const char* p = u;
  // "abc" lives in the 64 pool, so 6 characters fit and the address is kept.
  EXPECT_EQ(u.Replace("b", "bbbb"), 1);
  EXPECT_EQ(static_cast<const char*>(u), p);
  CString v('a', 300);
  // 600 characters exceed 512, so the heap buffer is exactly 600.
  EXPECT_EQ(v.Replace("a", "aa"), 300);
  EXPECT_EQ(v.GetLength(), 600);
  EXPECT_EQ(v.GetAllocLength(), 600);
}

TEST(CString, CaseReverseAndSetAt) {
  // The two high bytes are one UTF-8 character, which case changes leave as they are.
  CString s("Hello, W\xC3\xB6rld!");
  s.MakeUpper();
  EXPECT_EQ(Bytes(s), "HELLO, W\xC3\xB6RLD!");  // ASCII letters only
  s.MakeLower();
  EXPECT_EQ(Bytes(s), "hello, w\xC3\xB6rld!");
  CString r(std::string("abc\0de", 6).c_str(), 6);
  r.MakeReverse();  // up to the first NUL
  EXPECT_EQ(Bytes(r), std::string("cba\0de", 6));
  CString a("abc");
  CString b = a;
  b.SetAt(1, 'X');
  EXPECT_EQ(Bytes(a), "abc");
  EXPECT_EQ(Bytes(b), "aXc");
  // SetAt outside 0..length-1 does nothing. GetAt(-1) and b[4], past the terminator, read as NUL.
  b.SetAt(3, 'Y');
  b.SetAt(-1, 'Y');
  EXPECT_EQ(Bytes(b), "aXc");
  EXPECT_EQ(b.GetAt(-1), '\0');
  EXPECT_EQ(b[4], '\0');
  EXPECT_EQ(b[2], 'c');
}

TEST(CString, TrimTable) {
  struct Case {
    const char* text;
    void (*op)(CString&);
    const char* after;
    const char* what;
  };
  const Case cases[] = {
      {"ab \t ", [](CString& s) { s.TrimRight(" \t"); }, "ab", "TrimRight(blank tab)"},
      {" \t\r\nab \n", [](CString& s) { s.TrimLeft(); }, "ab \n", "TrimLeft()"},
      {" \t\r\nab \n\v\f", [](CString& s) { s.TrimRight(); }, " \t\r\nab", "TrimRight()"},
      {"  ", [](CString& s) { s.TrimRight(); }, "", "TrimRight() all blank"},
      {"xxaxx", [](CString& s) { s.TrimLeft('x'); }, "axx", "TrimLeft(x)"},
      {"xxaxx", [](CString& s) { s.TrimRight('x'); }, "xxa", "TrimRight(x)"},
      {" ab", [](CString& s) { s.TrimLeft(static_cast<const char*>(nullptr)); }, " ab", "TrimLeft(null)"},
      {"ab ", [](CString& s) { s.TrimRight(""); }, "ab ", "TrimRight(empty)"},
      {"abcba", [](CString& s) { s.TrimLeft("ab"); }, "cba", "TrimLeft(ab)"},
      {"\xA0x\xA0", [](CString& s) { s.TrimRight(); }, "\xA0x\xA0", "TrimRight() high byte"},
      {"", [](CString& s) { s.TrimLeft(); }, "", "TrimLeft() of empty"},
      {"abcab", [](CString& s) { s.TrimRight(static_cast<const char*>(s) + 3); }, "abc", "TrimRight(itself)"},
  };
  for (const Case& c : cases) {
    CString s(c.text);
    CString other = s;
    c.op(s);
    EXPECT_EQ(Bytes(s), c.after) << c.what;
    EXPECT_EQ(Bytes(other), c.text) << c.what;
  }
}

TEST(CString, Format) {
  CString s;
  s.Format("%d-%s", 7, "x");
  EXPECT_EQ(Bytes(s), "7-x");
  EXPECT_EQ(s.GetLength(), 3);
  // 10000 characters go to the heap with exactly that capacity.
  s.Format("%s", std::string(10000, 'q').c_str());
  EXPECT_EQ(s.GetLength(), 10000);
  EXPECT_EQ(s.GetAllocLength(), 10000);
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
  // The length is taken up to the first NUL, so "a\0b" keeps only "a".
  s.Format("a%cb", 0);  // a NUL produced by the format ends the string
  EXPECT_EQ(Bytes(s), "a");
  const char* volatile null = nullptr;
  s.Format("%s", null);
  // A null %s comes out as "(null)", and a null format gives an empty string.
  EXPECT_EQ(Bytes(s), "(null)");
  s.Format(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, FormatMayUseTheStringItself) {
  // Lengths on both sides of each pool limit, with arguments that point into s's own buffer. After
  // the second Format, s is "<" + 2n × 'a' + ">". In the third, "%.2s" from s + 1 gives "aa" and
  // then all of s follows, so s starts with "aa|<".
  for (int n : {3, 40, 64, 65, 300, 512, 513, 2000}) {
    CString s('a', n);
    s.Format("%s", static_cast<const char*>(s));
    EXPECT_EQ(s, CString('a', n)) << n;
    s.Format("<%s%s>", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_EQ(s, "<" + CString('a', 2 * n) + ">") << n;
    s.Format("%.2s|%s", static_cast<const char*>(s) + 1, static_cast<const char*>(s));
    EXPECT_EQ(s.Left(4), "aa|<") << n;
  }
  // An unshared buffer with room is kept; a locked one keeps its address.
  CString t('x', 60);
  char* p = t.LockBuffer();
  // A locked buffer is written in place, so the address stays p.
  t.Format("%d", 12345);
  EXPECT_EQ(static_cast<const char*>(t), p);
  EXPECT_EQ(Bytes(t), "12345");
  t.UnlockBuffer();
  // A shared buffer is left to its other owner.
  CString u("shared");
  CString v = u;
  v.Format("%s!", static_cast<const char*>(v));
  EXPECT_EQ(Bytes(u), "shared");
  EXPECT_EQ(Bytes(v), "shared!");
}

TEST(CString, DirectBufferAccess) {
  CString s;
  // The empty string's buffer is the shared empty pointer, and releasing it must not write the
  // shared terminator.
  EXPECT_EQ(s.GetBuffer(0), _afxPchNil);
  s.ReleaseBuffer();
  EXPECT_EQ(_afxInitData.nil[0], '\0');
  char* p = s.GetBuffer(10);
  EXPECT_EQ(s.GetAllocLength(), 64);
  strcpy(p, "hello");
  // With no argument the length is taken with strlen, and -1 does the same. An explicit 2 cuts the
  // length to 2.
  s.ReleaseBuffer();
  EXPECT_EQ(Bytes(s), "hello");
  s.GetBuffer(0)[4] = '\0';
  s.ReleaseBuffer(-1);
  EXPECT_EQ(Bytes(s), "hell");
  s.ReleaseBuffer(2);
  EXPECT_EQ(Bytes(s), "he");
  // A buffer filled to its end without a terminator: the length stops at the buffer's end.
  memset(s.GetBuffer(64), 'z', 64);
  // With no NUL inside the 64-byte buffer, the length stops at the capacity.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 64);
  s.ReleaseBuffer(1000);  // beyond the buffer: cut to it
  EXPECT_EQ(s.GetLength(), 64);

  // GetBuffer of a shared string makes it private with max(n, length).
  CString a("abcdef");
  CString b = a;
  char* pb = b.GetBuffer(2);
  EXPECT_NE(pb, static_cast<const char*>(a));
  EXPECT_EQ(Bytes(b), "abcdef");
  CString big('k', 600);
  // big is unshared and 600 long, so asking for 700 reallocates to exactly 700 and keeps the 600
  // characters.
  char* pbig = big.GetBuffer(700);
  EXPECT_EQ(pbig, static_cast<const char*>(big));
  EXPECT_EQ(big.GetAllocLength(), 700);
  EXPECT_EQ(big.GetLength(), 600);

  CString c("abc");
  // The length grows to 5 with "abc" kept, and the caller fills indexes 3 and 4. A negative length
  // gives 0 in the same buffer.
  char* pc = c.GetBufferSetLength(5);
  pc[3] = 'd';
  pc[4] = 'e';
  EXPECT_EQ(Bytes(c), "abcde");
  EXPECT_EQ(c.GetBufferSetLength(-3), static_cast<const char*>(c));
  EXPECT_EQ(c.GetLength(), 0);

  // FreeExtra moves into AllocBuffer(length), pool sizes included.
  CString d('d', 1000);
  // The 1000-character heap string is cut to 10, so FreeExtra moves it into the 64 pool. An
  // emptied string moves back onto the empty datum.
  d.ReleaseBuffer(10);
  d.FreeExtra();
  EXPECT_EQ(d.GetAllocLength(), 64);
  EXPECT_EQ(Bytes(d), std::string(10, 'd'));
  d.Empty();
  d.FreeExtra();
  EXPECT_EQ(static_cast<const char*>(d), _afxPchNil);
}

TEST(CString, AllocSysString) {
  // Even the empty string gets its own non-null allocation, separate from the shared empty
  // pointer, and it must be freed with SysFreeString.
  BSTR empty = CString().AllocSysString();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  EXPECT_NE(empty, _afxPchNil);
  SysFreeString(empty);
  BSTR text = CString("text").AllocSysString();
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(SysStringLen(text), 4u);
  SysFreeString(text);

  // SysAllocString(nullptr) returns null and logs exactly one warning. The captured entry gives
  // its priority and the header it came from.
  testkit::JournalCapture journal;
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  auto entries = journal.Matching("SysAllocString NULL");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, "PRIORITY=LOG_WARNING");
  EXPECT_EQ(entries[0].codeFile, "CODE_FILE=BSTR.h");
}
