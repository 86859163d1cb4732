/*
 * Exercises the collection classes (pointer, string and DWORD arrays, string, pointer and template
 * lists, string and template maps, and the sortable string list) through their public calls and
 * pins exact numbers: growth steps, hash values, bucket order and sort order. Probe subclasses
 * read protected bookkeeping (capacity, node blocks, hash table) so tests can check when memory is
 * taken and given back. Small helpers flatten a list, array or map walk into a std::vector so
 * whole contents compare in one EXPECT_EQ. Most tests are tables that run each operation on a
 * fresh, empty container.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/collections/CDWordArray.h"
#include "compat/collections/CList.h"
#include "compat/collections/CMap.h"
#include "compat/collections/CMapStringToPtr.h"
#include "compat/collections/CMapStringToString.h"
#include "compat/collections/CPtrArray.h"
#include "compat/collections/CPtrList.h"
#include "compat/strings/CSortableStringList.h"
#include "compat/strings/CStringArray.h"
#include "compat/strings/CStringList.h"
#include "compat/collections/CTypedPtrArray.h"

namespace {

// Turns a small integer into a distinct pointer so arrays and lists can be read back as numbers;
// P(0) is null, which is what zero-filled slots compare equal to.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

// Probes that read the collections' bookkeeping.
struct PtrArrayProbe : CPtrArray {
  // Returns m_nMaxSize, the allocated slot count the growth tests compare, as opposed to GetSize's
  // used count.
  int Capacity() const { return m_nMaxSize; }
};
struct StringListProbe : CStringList {
  // True while the list holds any node-block allocation; used to check that blocks are released
  // once the list is empty.
  bool HasBlocks() const { return m_pBlocks != nullptr; }
};
struct StringMapProbe : CMapStringToString {
  // Forwards the block size to the base map, 10 unless given.
  explicit StringMapProbe(int blockSize = 10) : CMapStringToString(blockSize) {}
  bool HasTable() const { return m_pHashTable != nullptr; }
  bool HasBlocks() const { return m_pBlocks != nullptr; }
};

// GetNext returns the element at pos and advances pos, so the loop ends when pos becomes null
// after the tail.
std::vector<std::string> Items(const CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out.emplace_back(list.GetNext(pos));
  return out;
}

// Copies each element by index, from 0 to GetSize() - 1.
std::vector<std::string> Items(const CStringArray& array) {
  std::vector<std::string> out;
  for (int i = 0; i < array.GetSize(); ++i) out.emplace_back(array[i]);
  return out;
}

template <class MAP>
std::vector<std::string> Keys(const MAP& map) {
  std::vector<std::string> out;
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    CString key;
    if constexpr (std::is_same_v<MAP, CMapStringToPtr>) {
      void* value;
      map.GetNextAssoc(pos, key, value);
    } else {
      CString value;
      map.GetNextAssoc(pos, key, value);
    }
    out.emplace_back(key);
  }
  return out;
}

}  // namespace

// --- arrays ------------------------------------------------------------------------------

TEST(Collections, ArrayGrowthSteps) {
  PtrArrayProbe a;
  std::vector<int> capacities;
  // A capacity is recorded only when it changes. The first Add allocates exactly 1; each later
  // growth adds size / 8 clamped to at least 4, and below 32 elements that is 4, giving 1, 5, 9,
  // 13, 17.
  for (int i = 0; i < 14; ++i) {
    a.Add(P(i + 1));
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int>{1, 5, 9, 13, 17}));

  struct Case {
    int size;
    int capacityAfterAdd;
  };
  // The step is size / 8 within 4..1024, taken at the size the array had.
  const Case cases[] = {{39, 43}, {40, 45}, {100, 112}, {8191, 9214}, {8192, 9216}, {20000, 21024}};
  for (const Case& c : cases) {
    PtrArrayProbe b;
    b.SetSize(c.size);  // a first allocation is exact
    EXPECT_EQ(b.Capacity(), c.size);
    b.Add(P(1));
    EXPECT_EQ(b.Capacity(), c.capacityAfterAdd) << c.size;
    EXPECT_EQ(b.GetSize(), c.size + 1);
    // The last slot made by SetSize is null, and that value survives the reallocation done by Add.
    EXPECT_EQ(b[c.size - 1], nullptr);
  }

  PtrArrayProbe stepped;
  // With an explicit grow-by of 10 the first Add still allocates one slot; the second grows by 10
  // from size 1, giving 11.
  stepped.SetSize(0, 10);
  stepped.Add(P(1));
  stepped.Add(P(2));
  EXPECT_EQ(stepped.Capacity(), 11);
  stepped.FreeExtra();
  EXPECT_EQ(stepped.Capacity(), 2);
  // RemoveAll releases the buffer, not only the count.
  stepped.RemoveAll();
  EXPECT_EQ(stepped.GetData(), nullptr);
}

TEST(Collections, ArrayEdgeTable) {
  struct Case {
    const char* what;
    void (*op)(CPtrArray&);
    std::vector<intptr_t> after;
  };
  // Invalid indexes and counts leave the array unchanged instead of failing, so several cases
  // expect the content from before the bad call.
  const Case cases[] = {
      {"SetAtGrow(9) on empty", [](CPtrArray& a) { a.SetAtGrow(9, P(7)); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
      {"SetAtGrow(-1)", [](CPtrArray& a) { a.SetAtGrow(-1, P(7)); }, {}},
      {"InsertAt middle",
       [](CPtrArray& a) {
         a.Add(P(1));
         a.Add(P(2));
         // Inserts two copies of the pointer before index 1.
         a.InsertAt(1, P(9), 2);
       },
       {1, 9, 9, 2}},
      {"InsertAt beyond the end",
       [](CPtrArray& a) {
         a.Add(P(1));
         // Index 3 is past the end (size 1), so slots 1 and 2 are padded with null before the two
         // copies.
         a.InsertAt(3, P(9), 2);
       },
       {1, 0, 0, 9, 9}},
      {"InsertAt count 0 or negative index",
       [](CPtrArray& a) {
         a.Add(P(1));
         a.InsertAt(0, P(9), 0);
         a.InsertAt(-1, P(9));
       },
       {1}},
      {"RemoveAt middle",
       [](CPtrArray& a) {
         for (int i = 1; i <= 5; ++i) a.Add(P(i));
         // Removes the elements at indexes 1 and 2, values 2 and 3.
         a.RemoveAt(1, 2);
       },
       {1, 4, 5}},
      {"RemoveAt count beyond the end",
       [](CPtrArray& a) {
         for (int i = 1; i <= 5; ++i) a.Add(P(i));
         // The count is cut off at the end, so only indexes 3 and 4 go.
         a.RemoveAt(3, 100);
       },
       {1, 2, 3}},
      {"RemoveAt bad index",
       [](CPtrArray& a) {
         a.Add(P(1));
         a.RemoveAt(-1);
         a.RemoveAt(5);
         a.RemoveAt(0, -2);
       },
       {1}},
      {"SetAt and SetSize out of range",
       [](CPtrArray& a) {
         a.Add(P(1));
         // SetAt does not grow: index 1 equals the size and is ignored.
         a.SetAt(1, P(5));
         a.SetAt(-1, P(5));
         a.SetSize(-3);
       },
       {1}},
      {"SetSize shrinks and zero-fills on regrowth",
       [](CPtrArray& a) {
         for (int i = 1; i <= 4; ++i) a.Add(P(i));
         a.SetSize(1);
         // Regrown slots read null, not the old values 2 and 3.
         a.SetSize(3);
       },
       {1, 0, 0}},
      {"InsertAt of itself",
       [](CPtrArray& a) {
         a.Add(P(1));
         a.Add(P(2));
         // Inserting an array into itself uses its content from before the call, {1, 2}, placed at
         // index 1.
         a.InsertAt(1, &a);
       },
       {1, 1, 2, 2}},
      {"Append of itself",
       [](CPtrArray& a) {
         a.Add(P(1));
         a.Add(P(2));
         // Append returns the index where the appended elements begin, the old size 2.
         EXPECT_EQ(a.Append(a), 2);
       },
       {1, 2, 1, 2}},
      {"Copy of an empty array",
       [](CPtrArray& a) {
         a.Add(P(1));
         CPtrArray empty;
         a.Copy(empty);
       },
       {}},
  };
  for (const Case& c : cases) {
    CPtrArray a;
    c.op(a);
    std::vector<intptr_t> got;
    for (int i = 0; i < a.GetSize(); ++i) got.push_back(reinterpret_cast<intptr_t>(a[i]));
    EXPECT_EQ(got, c.after) << c.what;
  }
  CPtrArray a;
  // GetAt outside the range returns null.
  EXPECT_EQ(a.GetAt(0), nullptr);  // no element: an empty value, not a stray read
  // The upper bound is size - 1, so -1 when empty.
  EXPECT_EQ(a.GetUpperBound(), -1);
}

TEST(Collections, StringArrayOwnsItsStrings) {
  CStringArray a;
  a.Add("one");
  a.Add(CString("two"));
  // Adding an element of the array itself while it must grow.
  while (a.GetSize() < 5) a.Add(a[0]);
  EXPECT_EQ(Items(a), (std::vector<std::string>{"one", "two", "one", "one", "one"}));
  // a[1] refers into the array being changed; two copies of "two" still land at index 1.
  a.InsertAt(1, a[1], 2);
  // Two empty strings go in front, moving every element up by two.
  a.InsertEmpty(0, 2);
  EXPECT_EQ(Items(a), (std::vector<std::string>{"", "", "one", "two", "two", "two", "one", "one", "one"}));
  // Removes indexes 2 to 6: "one", three "two" and one "one".
  a.RemoveAt(2, 5);
  EXPECT_EQ(Items(a), (std::vector<std::string>{"", "", "one", "one"}));
  CStringArray b;
  b.Add("x");
  // Append returns b's old size, 1.
  EXPECT_EQ(b.Append(a), 1);
  EXPECT_EQ(b.GetSize(), 5);
  // Copies share the strings' buffers.
  EXPECT_EQ(static_cast<const char*>(b[3]), static_cast<const char*>(a[2]));
  // After Copy, writing to a leaves b's strings as they were, checked on the next lines.
  a.Copy(b);
  a.SetAt(0, "changed");
  EXPECT_EQ(Items(b)[0], "x");
  EXPECT_EQ(a.GetAt(0), "changed");
  a.SetSize(1);
  a.FreeExtra();
  EXPECT_EQ(Items(a), std::vector<std::string>{"changed"});
  // An index beyond the end yields an empty string.
  EXPECT_TRUE(a.GetAt(7).IsEmpty());
}

TEST(Collections, DWordAndTypedPointerArrays) {
  CDWordArray d;
  d.Add(0xFFFFFFFFu);
  // Growing to index 2 zero-fills the skipped index 1.
  d.SetAtGrow(2, 7);
  EXPECT_EQ(d.GetSize(), 3);
  EXPECT_EQ(d[0], 0xFFFFFFFFu);
  EXPECT_EQ(d[1], 0u);

  struct Span {
    int n;
  };
  Span s1{1}, s2{2};
  // The typed wrapper keeps the CPtrArray storage but hands out Span*; operator[] gives an
  // assignable slot, used below.
  CTypedPtrArray<CPtrArray, Span*> typed;
  typed.Add(&s1);
  typed.InsertAt(0, &s2);
  EXPECT_EQ(typed.GetAt(0)->n, 2);
  EXPECT_EQ(typed[1]->n, 1);
  typed[1] = &s2;
  EXPECT_EQ(typed.GetAt(1), &s2);
}

// --- lists -------------------------------------------------------------------------------

TEST(Collections, ListEdgeTable) {
  struct Case {
    const char* what;
    void (*op)(CStringList&);
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"AddHead and AddTail",
       [](CStringList& l) {
         l.AddTail("b");
         l.AddHead("a");
         l.AddTail(CString("c"));
       },
       {"a", "b", "c"}},
      {"InsertBefore null is the head",
       [](CStringList& l) {
         l.AddTail("b");
         // A null position means insertion at the head.
         l.InsertBefore(nullptr, "a");
       },
       {"a", "b"}},
      {"InsertAfter null is the tail",
       [](CStringList& l) {
         l.AddTail("a");
         // A null position means insertion at the tail.
         l.InsertAfter(nullptr, "b");
       },
       {"a", "b"}},
      {"InsertBefore and InsertAfter a node",
       [](CStringList& l) {
         POSITION b = l.AddTail("b");
         l.InsertBefore(b, "a");
         l.InsertAfter(b, "c");
       },
       {"a", "b", "c"}},
      {"RemoveHead and RemoveTail",
       [](CStringList& l) {
         l.AddTail("a");
         l.AddTail("b");
         l.AddTail("c");
         EXPECT_EQ(l.RemoveHead(), "a");
         EXPECT_EQ(l.RemoveTail(), "c");
       },
       {"b"}},
      {"RemoveHead of an empty list",
       [](CStringList& l) {
         // Removing from an empty list returns an empty string and leaves the count at 0.
         EXPECT_TRUE(l.RemoveHead().IsEmpty());
         EXPECT_TRUE(l.RemoveTail().IsEmpty());
       },
       {}},
      {"RemoveAt middle and null",
       [](CStringList& l) {
         l.AddTail("a");
         POSITION b = l.AddTail("b");
         l.AddTail("c");
         l.RemoveAt(b);
         // A null position is ignored.
         l.RemoveAt(nullptr);
       },
       {"a", "c"}},
      {"AddTail and AddHead of lists",
       [](CStringList& l) {
         CStringList other;
         other.AddTail("x");
         other.AddTail("y");
         l.AddTail("m");
         l.AddTail(&other);
         l.AddHead(&other);
         // A null list pointer adds nothing.
         l.AddHead(static_cast<CStringList*>(nullptr));
       },
       {"x", "y", "m", "x", "y"}},
      {"AddTail and AddHead of the list itself",
       [](CStringList& l) {
         l.AddTail("a");
         l.AddTail("b");
         l.AddTail(&l);
         // Each call uses the list's content at that moment: 2 elements become 4, then 8.
         l.AddHead(&l);
       },
       {"a", "b", "a", "b", "a", "b", "a", "b"}},
      {"SetAt and GetAt",
       [](CStringList& l) {
         POSITION p = l.AddTail("a");
         l.SetAt(p, "z");
         // SetAt with a null position changes nothing; GetAt with null returns an empty string.
         l.SetAt(nullptr, "q");
         EXPECT_EQ(l.GetAt(p), "z");
         EXPECT_TRUE(l.GetAt(nullptr).IsEmpty());
       },
       {"z"}},
  };
  for (const Case& c : cases) {
    CStringList l;
    c.op(l);
    EXPECT_EQ(Items(l), c.after) << c.what;
    // The count is checked as well, so the stored count must agree with the nodes walked.
    EXPECT_EQ(l.GetCount(), static_cast<int>(c.after.size())) << c.what;
  }
}

TEST(Collections, ListPositionsAndSearch) {
  CStringList l;
  POSITION a = l.AddTail("a");
  POSITION b = l.AddTail("b");
  POSITION a2 = l.AddTail("a");
  // Indexes below 0 or at or past the count give null.
  EXPECT_EQ(l.FindIndex(-1), nullptr);
  EXPECT_EQ(l.FindIndex(3), nullptr);
  EXPECT_EQ(l.FindIndex(1), b);
  // Same characters in another buffer.
  std::string text = "a";
  // Find compares text, not pointers, so another buffer holding "a" matches the first node.
  EXPECT_EQ(l.Find(text.c_str()), a);
  // A start position makes the search begin after that node.
  EXPECT_EQ(l.Find("a", a), a2);
  EXPECT_EQ(l.Find("a", a2), nullptr);
  EXPECT_EQ(l.Find("zz"), nullptr);

  POSITION pos = l.GetTailPosition();
  // GetPrev returns the element at pos and moves pos one node back.
  EXPECT_EQ(l.GetPrev(pos), "a");
  EXPECT_EQ(pos, b);
  POSITION none = nullptr;
  EXPECT_TRUE(l.GetNext(none).IsEmpty());
  EXPECT_EQ(l.GetHead(), "a");
  EXPECT_EQ(l.GetTail(), "a");

  CPtrList p;
  int x = 0, y = 0;
  p.AddTail(&x);
  POSITION py = p.AddTail(&y);
  EXPECT_EQ(p.Find(&y), py);
  // No stored pointer is null, so there is no match.
  EXPECT_EQ(p.Find(nullptr), nullptr);
  CPtrList empty;
  // GetHead of an empty pointer list returns null.
  EXPECT_EQ(empty.GetHead(), nullptr);
}

TEST(Collections, ListNodesComeFromBlocksAndGoBackWhenEmpty) {
  StringListProbe l;
  POSITION first = l.AddTail("a");
  POSITION second = l.AddTail("b");
  // Nodes of one block, lowest address first.
  EXPECT_GT(reinterpret_cast<char*>(second), reinterpret_cast<char*>(first));
  l.RemoveAt(first);
  EXPECT_EQ(l.AddHead("c"), first);  // the freed node is reused first
  l.RemoveAll();
  // RemoveAll gives every block back.
  EXPECT_FALSE(l.HasBlocks());
  l.AddTail("x");
  EXPECT_EQ(l.RemoveHead(), "x");
  EXPECT_FALSE(l.HasBlocks());  // emptied by a removal: every block freed
  for (int i = 0; i < 25; ++i) l.AddTail(CString('n', i));  // three blocks of 10
  EXPECT_EQ(l.GetCount(), 25);
  // Index 24 lies in the third block; reaching it shows the nodes of all blocks stay linked.
  EXPECT_EQ(l.GetAt(l.FindIndex(24)), CString('n', 24));
}

TEST(Collections, ListTemplateWithAStructElement) {
  struct Entry {
    CString address;
    int port = 0;
    // Find compares elements with this operator.
    bool operator==(const Entry& o) const { return address == o.address && port == o.port; }
  };
  CList<Entry> list;
  list.AddTail(Entry{"10.0.0.1", 80});
  list.AddTail(Entry{"10.0.0.2", 443});
  EXPECT_NE(list.Find(Entry{"10.0.0.2", 443}), nullptr);
  // RemoveHead returns a copy of the removed element, so its fields stay readable.
  EXPECT_EQ(list.RemoveHead().port, 80);
  EXPECT_EQ(list.GetHead().address, "10.0.0.2");
}

// --- maps --------------------------------------------------------------------------------

TEST(Collections, TextHashIsSignedBytesTimes33) {
  // Text keys hash as h = h * 33 + c for each byte read as a signed char, in wrapping unsigned
  // arithmetic: "ab" gives 97 * 33 + 98 = 3299.
  CMapStringToString m;
  EXPECT_EQ(m.HashKey(""), 0u);
  EXPECT_EQ(m.HashKey("a"), 97u);
  EXPECT_EQ(m.HashKey("ab"), 97u * 33 + 98);
  EXPECT_EQ(m.HashKey("\xe9"), 0xFFFFFFE9u);  // the byte as a signed char
  EXPECT_EQ(m.HashKey("\xe9\x80"), 0xFFFFFFE9u * 33u + 0xFFFFFF80u);
  // A null text key hashes to 0.
  EXPECT_EQ(HashKey(static_cast<const char*>(nullptr)), 0u);
  // Integer keys are cut to their low 32 bits as unsigned and shifted right by 4: 16 gives 1, and
  // -1 becomes 0xFFFFFFFF, then 0x0FFFFFFF.
  EXPECT_EQ(HashKey(16L), 1u);
  EXPECT_EQ(HashKey(-1L), 0x0FFFFFFFu);
  EXPECT_EQ(HashKey(0x1234567890L), 0x34567890u >> 4);
}

TEST(Collections, MapTableAndBlocksLifecycle) {
  StringMapProbe m;
  CString value;
  // Lookups and removals on a map never filled succeed at nothing and allocate no table.
  EXPECT_FALSE(m.Lookup("a", value));  // before any insertion
  EXPECT_FALSE(m.RemoveKey("a"));
  EXPECT_FALSE(m.HasTable());
  EXPECT_EQ(m.GetStartPosition(), nullptr);
  // The first insertion allocates the table with the default 17 buckets.
  m["a"] = "1";
  EXPECT_TRUE(m.HasTable());
  EXPECT_EQ(m.GetHashTableSize(), 17u);
  // A non-empty map starts its walk at BEFORE_START_POSITION, an empty one at null.
  EXPECT_EQ(m.GetStartPosition(), BEFORE_START_POSITION);
  m.SetAt("b", "2");
  m["b"] = "3";  // the same key again
  EXPECT_EQ(m.GetCount(), 2);
  std::string key = "b";
  ASSERT_TRUE(m.Lookup(key.c_str(), value));  // same characters, another buffer
  EXPECT_EQ(value, "3");
  const char* stored = nullptr;
  ASSERT_TRUE(m.LookupKey("b", stored));
  EXPECT_STREQ(stored, "b");
  // The key handed back is the map's own copy, not the caller's buffer.
  EXPECT_NE(stored, key.c_str());
  EXPECT_FALSE(m.LookupKey("B", stored));  // case-sensitive
  EXPECT_TRUE(m.RemoveKey("a"));
  EXPECT_FALSE(m.RemoveKey("a"));
  EXPECT_TRUE(m.RemoveKey("b"));  // the last key: table and blocks go
  EXPECT_FALSE(m.HasTable());
  EXPECT_FALSE(m.HasBlocks());
  m["c"];  // inserted with an empty value
  EXPECT_TRUE(m.HasTable());
  ASSERT_TRUE(m.Lookup("c", value));
  EXPECT_TRUE(value.IsEmpty());
  // RemoveAll drops the table as well as the entries.
  m.RemoveAll();
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_FALSE(m.HasTable());
}

TEST(Collections, MapIterationOrderIsBucketsThenNewestFirst) {
  // a and r share bucket 12 (97 and 114 modulo 17), b is in bucket 13, ab (3299) in 1.
  CMapStringToString m;
  for (const char* k : {"a", "b", "r", "ab"}) m[k] = k;
  // Bucket 1 holds ab; bucket 12 holds r before a because r was inserted later; bucket 13 holds b.
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"ab", "r", "a", "b"}));

  // A larger set against a model of the same rules.
  CMapStringToPtr big;
  std::vector<std::pair<std::string, int>> model;  // key, insertion number
  for (int i = 0; i < 60; ++i) {
    // Two out of three keys get a suffix of bytes above 0x7F, which hash as negative chars.
    std::string k = "cam" + std::to_string(i * 7) + (i % 3 ? "\xc3\xa9" : "");
    big[k.c_str()] = P(i + 1);
    model.emplace_back(k, i);
  }
  // The expected walk: buckets ascending, and within one bucket the higher insertion number first;
  // stable_sort keeps the model deterministic.
  std::stable_sort(model.begin(), model.end(), [](const auto& x, const auto& y) {
    UINT bx = HashKey(x.first.c_str()) % 17, by = HashKey(y.first.c_str()) % 17;
    return bx != by ? bx < by : x.second > y.second;
  });
  std::vector<std::string> expected;
  for (auto& e : model) expected.push_back(e.first);
  EXPECT_EQ(Keys(big), expected);

  // Another table size moves the associations to the buckets of the new size.
  big.InitHashTable(10);
  EXPECT_EQ(big.GetHashTableSize(), 10u);
  EXPECT_EQ(big.GetCount(), 60);
  std::vector<std::string> keys = Keys(big);
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LE(HashKey(keys[i - 1].c_str()) % 10, HashKey(keys[i].c_str()) % 10);
  void* value = nullptr;
  // This key is i = 1 (7 with the suffix, since 1 % 3 is nonzero), stored as P(1 + 1).
  ASSERT_TRUE(big.Lookup("cam7\xc3\xa9", value));
  EXPECT_EQ(value, P(2));
  big.InitHashTable(0);  // refused
  EXPECT_EQ(big.GetHashTableSize(), 10u);
}

TEST(Collections, MapInitHashTableAndBadPositions) {
  StringMapProbe m;
  // With FALSE only the size is recorded; the table is allocated at the first insertion.
  m.InitHashTable(10, FALSE);
  EXPECT_FALSE(m.HasTable());
  m["key1"] = "x";  // 3959290 % 10 = 0
  m["key2"] = "y";  // 1
  // key1 is in bucket 0, key2 in bucket 1, so key1 comes first.
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"key1", "key2"}));

  POSITION pos = nullptr;
  CString k("unchanged"), v;
  // A null position leaves the outputs untouched and stays null.
  m.GetNextAssoc(pos, k, v);
  EXPECT_EQ(pos, nullptr);
  EXPECT_EQ(k, "unchanged");
  StringMapProbe empty;
  pos = BEFORE_START_POSITION;
  // Starting a walk on an empty map ends it at once, setting pos to null.
  empty.GetNextAssoc(pos, k, v);
  EXPECT_EQ(pos, nullptr);
}

TEST(Collections, MapTemplateWithIntegerAndTextKeys) {
  CMap<long, long, CString, const CString&> sessions;
  for (long key : {32L, 0L, 16L, -1L}) sessions[key] = "session";
  std::vector<long> order;
  POSITION pos = sessions.GetStartPosition();
  while (pos != nullptr) {
    long key = 0;
    CString value;
    sessions.GetNextAssoc(pos, key, value);
    order.push_back(key);
  }
  // Buckets (key >> 4) % 17: 0 -> 0, 16 -> 1, 32 -> 2, -1 -> 0x0FFFFFFF % 17 = 15.
  EXPECT_EQ(order, (std::vector<long>{0, 16, 32, -1}));

  // Text keys are stored as CString but passed as const char*; lookups match by text,
  // case-sensitively.
  CMap<CString, const char*, unsigned int, unsigned int> audit;
  audit["user@10.0.0.1"] = 5;
  unsigned int when = 0;
  EXPECT_TRUE(audit.Lookup("user@10.0.0.1", when));
  EXPECT_EQ(when, 5u);
  EXPECT_FALSE(audit.Lookup("USER@10.0.0.1", when));

  // Nested maps as values.
  CMap<long, long, CMapStringToPtr*, CMapStringToPtr*> nested;
  CMapStringToPtr inner;
  // The pointer value is stored and returned as given.
  nested[3] = &inner;
  CMapStringToPtr* found = nullptr;
  EXPECT_TRUE(nested.Lookup(3, found));
  EXPECT_EQ(found, &inner);
}

// --- sorting -----------------------------------------------------------------------------

TEST(Collections, SortableStringListTable) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // The expected outputs order strings ignoring case and keep ties, such as "a" and "A", in their
  // input order.
  const Case cases[] = {
      {{"b", "A", "c"}, {"A", "b", "c"}},
      {{"a", "A"}, {"a", "A"}},
      {{"A", "a"}, {"A", "a"}},
      {{}, {}},
      {{"z"}, {"z"}},
      {{"/data/B", "/data/a", "/Data/c", "/data/A"}, {"/data/a", "/data/A", "/data/B", "/Data/c"}},
  };
  for (const Case& c : cases) {
    CStringList list;
    for (auto& s : c.in) list.AddTail(s.c_str());
    // The static Sort works on any CStringList; the member Sort further down sorts the object
    // itself.
    CSortableStringList::Sort(list);
    EXPECT_EQ(Items(list), c.out);
  }
  CSortableStringList self;
  self.AddTail("y");
  self.AddTail("x");
  self.Sort();
  EXPECT_EQ(Items(self), (std::vector<std::string>{"x", "y"}));

  CStringList list;
  list.AddTail("b");
  list.AddTail("a");
  EXPECT_EQ(CSortableStringList::CompareAndSwap(&list, 1), 0);  // no (i+1)-th element
  EXPECT_EQ(CSortableStringList::CompareAndSwap(&list, -1), 0);
  EXPECT_EQ(CSortableStringList::CompareAndSwap(nullptr, 0), 0);
  // Compares elements i and i + 1 and swaps them when out of order, returning 1; it returns 0 when
  // already ordered, for a null list or for an index without a following element.
  EXPECT_EQ(CSortableStringList::CompareAndSwap(&list, 0), 1);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CSortableStringList::CompareAndSwap(&list, 0), 0);
}
