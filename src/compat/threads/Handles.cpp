#include "compat/threads/Handles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "compat/threads/HandleDictionary.h"
#include "compat/system/Logger.h"

namespace {

thread_local DWORD t_lastError = 0;
thread_local HandleRecord t_threadRecord{};

HandleRecord& ProcessRecord() {
  static HandleRecord* record = [] {
    auto* r = new HandleRecord{};
    r->magic = HANDLE_MAGIC;
    r->type = HANDLE_PROCESS;
    r->refs = 1;
    r->pid = static_cast<uint32_t>(getpid());
    return r;
  }();
  return *record;
}

// Released records are not given back to the heap: they wait in a queue before being used
// again, so a stale HANDLE (closed twice, or used after its close) finds a record without
// magic and is refused instead of reading freed memory.
constexpr size_t kQuarantine = 1024;
std::mutex g_poolLock;
std::deque<HandleRecord*>& FreeRecords() {
  static auto* q = new std::deque<HandleRecord*>();
  return *q;
}

// dic_mutex and the three dictionaries. Never destroyed: handles may be closed from static
// destructors of other files.
pthread_mutex_t g_dicMutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<HandleRecord*>& Dictionary(DicKind kind) {
  static auto* dics = new std::vector<HandleRecord*>[3];
  return dics[static_cast<int>(kind)];
}

DicKind DicKindOf(const HandleRecord* r) {
  if (r->type == HANDLE_MUTEX) return DicKind::Mutexes;
  return r->global ? DicKind::GlobalEvents : DicKind::Events;
}

// Releases what a record of each type holds, once its count reached 0.
BOOL DestroyRecord(HandleRecord* r) {
  switch (r->type) {
    case HANDLE_EVENT:
      if (r->poll.fd >= 0) close(r->poll.fd);
      break;
    case HANDLE_FILE:
      if (r->file.fd >= 0) close(r->file.fd);
      break;
    case HANDLE_SEMAPHORE:
      sem_destroy(&r->semaphore);
      break;
    case HANDLE_MUTEX:
      pthread_mutex_destroy(&r->mutex);
      break;
    default:
      break;
  }
  free(r->name);
  r->name = nullptr;
  FreeHandleL(r);
  return TRUE;
}

// Takes one reference off r: the references left, 0 when this was the last one, or -1 (the
// count kept, logged) when it had none left to give.
int32_t DropReference(HandleRecord* r) {
  const int32_t left = r->refs.fetch_sub(1) - 1;
  if (left < 0) {
    r->refs.fetch_add(1);
    LogOutputLevel(4, __FILE__, __LINE__, "CloseHandle", "CloseHandle %p called more times than should",
                   static_cast<void*>(r));
    return -1;
  }
  return left;
}

}  // namespace

DicLock::DicLock() : locked(pthread_mutex_lock(&g_dicMutex) == 0) {}
DicLock::~DicLock() {
  if (locked) pthread_mutex_unlock(&g_dicMutex);
}

HandleRecord* DicFind(DicKind kind, const char* name) {
  for (HandleRecord* r : Dictionary(kind))
    if (r->name && strcmp(r->name, name) == 0) return r;
  return nullptr;
}

bool DicInsert(DicKind kind, HandleRecord* record) {
  try {
    Dictionary(kind).push_back(record);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void DicRemove(DicKind kind, HandleRecord* record) {
  auto& dic = Dictionary(kind);
  for (size_t i = 0; i < dic.size(); ++i) {
    if (dic[i] == record) {
      dic.erase(dic.begin() + i);
      return;
    }
  }
}

HandleRecord* HandleOf(HANDLE h) {
  // INVALID_HANDLE_VALUE and other pointers that cannot be a record are refused before any
  // field is read.
  if (!h || h == INVALID_HANDLE_VALUE || reinterpret_cast<uintptr_t>(h) % alignof(HandleRecord) != 0) return nullptr;
  auto* r = static_cast<HandleRecord*>(h);
  return r->magic == HANDLE_MAGIC ? r : nullptr;
}

HandleRecord* HandleOf(HANDLE h, v_handle_type_t type) {
  HandleRecord* r = HandleOf(h);
  return r && r->type == type ? r : nullptr;
}

HandleRecord* CreateHandleL(v_handle_type_t type) {
  HandleRecord* r = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_poolLock);
    auto& freeRecords = FreeRecords();
    if (freeRecords.size() > kQuarantine) {
      r = freeRecords.front();
      freeRecords.pop_front();
    }
  }
  if (r) {
    r->~HandleRecord();
    new (r) HandleRecord{};
  } else {
    r = new (std::nothrow) HandleRecord{};
    if (!r) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "no memo");
      return nullptr;
    }
  }
  r->magic = HANDLE_MAGIC;
  r->type = type;
  r->poll.fd = -1;
  r->file.fd = -1;
  r->socketEvent.socket = -1;
  r->find.current = -1;
  r->refs.store(1);
  return r;
}

void FreeHandleL(HandleRecord* record) {
  if (!record) return;
  record->magic = 0;
  std::lock_guard<std::mutex> guard(g_poolLock);
  FreeRecords().push_back(record);
}

BOOL CloseHandle(HANDLE h) {
  if (!h) return TRUE;
  HandleRecord* r = HandleOf(h);
  if (!r) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (r->type == HANDLE_PROCESS || r->type == HANDLE_THREAD) return TRUE;
  if (r->type > HANDLE_MUTEX) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle type");
    return FALSE;
  }
  if (r->type == HANDLE_FIND) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "FindFirst handle must be close with FirstClose function");
    return FALSE;
  }

  if (r->name) {
    // A named record: the count drops, and at 0 the name leaves its dictionary, under
    // dic_mutex, so a concurrent create either takes a live reference or makes a new record.
    DicLock lock;
    if (!lock.locked) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "fail to lock dic_mutex");
      return FALSE;
    }
    if (r->magic != HANDLE_MAGIC) {
      LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const int32_t left = DropReference(r);
    if (left != 0) return left > 0 ? TRUE : FALSE;
    DicRemove(DicKindOf(r), r);
    return DestroyRecord(r);
  }

  const int32_t left = DropReference(r);
  if (left != 0) return left > 0 ? TRUE : FALSE;
  return DestroyRecord(r);
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options) {
  if (access != 0) LogOutputLevel(3, __FILE__, __LINE__, __func__, "dwDesiredAccess must be zero");
  if (inherit) LogOutputLevel(3, __FILE__, __LINE__, __func__, "bInheritHandle must be FALSE");
  if (options != 0 && options != DUPLICATE_SAME_ACCESS)
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "dwOptions must be DUPLICATE_SAME_ACCESS");
  if (sourceProcess != targetProcess)
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "hSourceProcessHandle and hTargetProcessHandle must be equal");
  HandleRecord* r = HandleOf(source);
  if (!r) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (r->type == HANDLE_SOCKET_EVENT) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Socket event handle can not be duplicated.");
    return FALSE;
  }
  if (!target) {
    // A reference nobody holds could never be closed: the record would outlive every owner.
    ORVEX_ASSERT_IGNORED();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  r->refs.fetch_add(1);
  *target = r;
  return TRUE;
}

HANDLE GetCurrentProcess() {
  HandleRecord& r = ProcessRecord();
  // Written only when it changed (in a forked child), and atomically, so threads asking at once
  // do not race.
  const uint32_t pid = static_cast<uint32_t>(getpid());
  if (__atomic_load_n(&r.pid, __ATOMIC_RELAXED) != pid) __atomic_store_n(&r.pid, pid, __ATOMIC_RELAXED);
  return &r;
}

HANDLE GetCurrentThread() { return &t_threadRecord; }

void PopulateThreadHandle() {
  t_threadRecord.magic = HANDLE_MAGIC;
  t_threadRecord.type = HANDLE_THREAD;
  t_threadRecord.thread.tid = static_cast<uint32_t>(syscall(SYS_gettid));
  t_threadRecord.thread.pthread = pthread_self();
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }
