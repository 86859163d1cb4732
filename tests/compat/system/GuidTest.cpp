/*
 * Tests CoCreateGuid, which reads a textual UUID from the uuid file under the test root and stores
 * its hex pairs as 16 bytes in text order. It returns 0 on success, and 1 for incomplete text or a
 * null output pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestKit.h"
#include "compat/system/Guid.h"

TEST(Guid, BytesInTheOrderOfTheText) {
  testkit::WriteFile(testkit::InRoot("/proc/sys/kernel/random/uuid"), "00112233-4455-6677-8899-aabbccddeeff\n");
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), 0);
  const unsigned char expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(memcmp(&g, expected, 16), 0);
}

TEST(Guid, IncompleteTextIsAFailure) {
  testkit::WriteFile(testkit::InRoot("/proc/sys/kernel/random/uuid"), "0011-zz\n");
  GUID g;
  EXPECT_EQ(CoCreateGuid(&g), 1);
  EXPECT_EQ(CoCreateGuid(nullptr), 1);
}

TEST(Guid, KernelSourceWhenTheRootHasNone) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), 0);
  ASSERT_EQ(CoCreateGuid(&b), 0);
  // Without a file under the root, two calls must give different values.
  EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
}
