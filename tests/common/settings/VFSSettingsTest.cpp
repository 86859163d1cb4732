/*
 * These tests check that ReadVFSSettings, once ReadVFSRegistrySettings is installed as its reader,
 * fills a VFSSettings from the registry store. FALSE selects the connection group (connect
 * attempts, timeout, inactivity reconnect threshold and file-system port), and TRUE selects the
 * three cache thresholds. Each call fills only its own group and leaves the other group at its
 * defaults. The fixture installs the reader after the base setup, and removing the reader brings
 * back the defaults even when rows exist.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "common/settings/CRegistry.h"
#include "common/settings/VFSRegistrySettings.h"
#include "compat/files/ReadVFSSettings.h"

using settingstest::SettingsTest;

class VFSSettingsTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The reader is installed after the base setup, so every test starts with the registry-backed
    // reader. The second test removes it near its end.
    SetVFSSettingsReader(&ReadVFSRegistrySettings);
  }
};

TEST_F(VFSSettingsTest, DefaultsFromAnEmptyStore) {
  EmptyStore();
  const VFSSettings connection = ReadVFSSettings(FALSE);
  EXPECT_EQ(connection.dwConnectAttempts, 2u);
  EXPECT_EQ(connection.dwTimeout, 5000u);
  EXPECT_EQ(connection.dwInactivityReconnectThreshold, 60000u);
  EXPECT_EQ(connection.dwFileSystem, 22808u);
  const VFSSettings cache = ReadVFSSettings(TRUE);
  EXPECT_EQ(cache.dwHardCacheThreshold, 0u);
  EXPECT_EQ(cache.dwCriticalCacheThreshold, 0u);
  EXPECT_EQ(cache.dwSoftCacheThreshold, 0u);
}

TEST_F(VFSSettingsTest, StoredValuesAreReadFromTheirNodes) {
  EmptyStore();
  {
    // The nodes are written inside a block, so both objects are destroyed before the reads that
    // follow.
    CRegistry product(2, 0xF003F, HKEY_LOCAL_MACHINE);
    product.WriteValue("FileSystemTimeout", 7000u);
    product.WriteValue("VFSHardCacheThreshold", 8u << 20);
    product.WriteValue("VFSCriticalCacheThreshold", 16u << 20);
    product.WriteValue("VFSSoftCacheThreshold", 4u << 20);
    CRegistry ports(272, 0xF003F, HKEY_LOCAL_MACHINE);
    ports.WriteValue("FileSystem", 23000u);
  }
  const VFSSettings connection = ReadVFSSettings(FALSE);
  EXPECT_EQ(connection.dwTimeout, 7000u);
  EXPECT_EQ(connection.dwConnectAttempts, 2u);
  EXPECT_EQ(connection.dwFileSystem, 23000u);
  // A FALSE read leaves the cache thresholds at their defaults even though rows for them exist.
  EXPECT_EQ(connection.dwHardCacheThreshold, 0u);  // the other group keeps its defaults

  const VFSSettings cache = ReadVFSSettings(TRUE);
  EXPECT_EQ(cache.dwHardCacheThreshold, 8u << 20);
  EXPECT_EQ(cache.dwCriticalCacheThreshold, 16u << 20);
  EXPECT_EQ(cache.dwSoftCacheThreshold, 4u << 20);
  EXPECT_EQ(cache.dwTimeout, 5000u);

  // Without the reader handed over, the VFS layer keeps its defaults.
  SetVFSSettingsReader(nullptr);
  EXPECT_EQ(ReadVFSSettings(TRUE).dwHardCacheThreshold, 0u);
  EXPECT_EQ(ReadVFSSettings(FALSE).dwTimeout, 5000u);
}
