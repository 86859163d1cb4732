// The read cache of registry values: a client of the memcached server beside the recorder
// (127.0.0.1:11211; the "MEMCACHED" endpoint of compat/Redirect.h moves it). Every key is
// regulated first (its last 180 bytes, in Base64), so keys of any length fit memcached's
// limit; other programs of the recorder compute the same keys and share the entries.
//
// Results are 1 success, 0 failure; every failure is logged and ends in HandleError. An
// unreachable server makes every call fail quickly; callers then go to the database. A server
// that does not answer costs one short wait, after which every client of the process leaves
// it alone for a few seconds. Writes that could not reach the server (entries may then be
// older than the database) are made good by flushing the cache once it answers again. One
// client is used by one thread at a time.
#pragma once

#include <libmemcached/memcached.h>

class CMemcachedClient {
 public:
  // Texts longer than this keep only their last MAX_KEY_BYTES bytes before Base64.
  static constexpr unsigned long MAX_KEY_BYTES = 180;
  // The longest regulated key (Base64 of MAX_KEY_BYTES bytes), without its terminator.
  static constexpr unsigned long MAX_REGULATED_KEY = 240;

  CMemcachedClient();
  ~CMemcachedClient();
  CMemcachedClient(const CMemcachedClient&) = delete;
  CMemcachedClient& operator=(const CMemcachedClient&) = delete;

  // Creates the handle and pushes the one server.
  int Initialize();
  // Frees everything and initializes again.
  int Reconnect();
  // Frees the server list and the handle.
  void Finalize();

  // out (at least MAX_REGULATED_KEY + 1 bytes) gets the Base64 text of the key's last 180
  // bytes, NUL-terminated; *outLength its length.
  static void RegulateKey(const char* key, unsigned long length, char* out, unsigned long* outLength);

  int Set(const char* key, unsigned long keyLength, const char* value, unsigned long valueLength, long expiry);
  // *value is a heap block the caller frees with free() (it may be null for an empty value).
  // A plain miss is a failure too.
  int Get(const char* key, unsigned long keyLength, char** value, unsigned long* valueLength);
  int Delete(const char* key, unsigned long keyLength, long expiry);
  // Flushes every entry of the server.
  int Clear();
  void HandleError(memcached_return_t rc);

 private:
  // MEMCACHED_SUCCESS when an operation may go to the server now (and any flush owed after
  // lost writes has been made); otherwise the reason it may not.
  memcached_return_t Ready();

  memcached_server_st* m_pServers;
  memcached_st* m_pMemc;
};
