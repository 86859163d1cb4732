// Handle records: the one object type behind every Win32 HANDLE of the layer (events,
// files, the process, find searches, socket events, semaphores, threads and mutexes), with
// reference counts, closing and the per-thread last-error code.
#pragma once

#include <atomic>
#include <glob.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include "compat/system/Win32Types.h"

enum v_handle_type_t : uint32_t {
  HANDLE_EVENT = 0,
  HANDLE_FILE = 1,
  HANDLE_PROCESS = 2,
  HANDLE_FIND = 3,
  HANDLE_SOCKET_EVENT = 4,
  HANDLE_SEMAPHORE = 5,
  HANDLE_THREAD = 6,
  HANDLE_MUTEX = 7,
};

constexpr uint32_t HANDLE_MAGIC = 0xDAC2F746u;

struct HandleRecord {
  uint32_t magic;
  uint32_t type;  // v_handle_type_t
  struct pollfd poll;
  char* name;           // named event or mutex; null otherwise
  uint32_t global;      // event: name begins with "Global"
  uint32_t manualReset; // event: 1 manual, 0 automatic reset
  std::atomic<int32_t> refs;

  // Per-type areas.
  struct {
    int fd;
    int overlapped;
    uint32_t overlappedDone;  // bytes accumulated by the current overlapped read
    uint32_t overlappedWanted;
    void* overlappedBuffer;
  } file;
  struct {
    glob_t matches;
    int current;  // -1 before the first match
  } find;
  sem_t semaphore;
  pthread_mutex_t mutex;
  struct {
    uint32_t tid;
    pthread_t pthread;
  } thread;
  uint32_t pid;
  struct {
    int socket;  // -1 none
    int bound;
    long mask;
    short returned;  // poll events of the last wait
  } socketEvent;
};

// A live record of the given type behind h, or null (no logging).
HandleRecord* HandleOf(HANDLE h);
HandleRecord* HandleOf(HANDLE h, v_handle_type_t type);

// A new record: magic, type, reference count 1, everything else zero. Null (after "no memo")
// when memory runs out.
HandleRecord* CreateHandleL(v_handle_type_t type);
// Returns a record to the layer once its owner has released everything it held.
void FreeHandleL(HandleRecord* record);

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inherit, DWORD options);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
void PopulateThreadHandle();

DWORD GetLastError();
void SetLastError(DWORD code);

// Win32 error codes the layer sets.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_SEEK_ON_DEVICE 132L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_PATH_NOT_USABLE 330L
#define ERROR_IO_PENDING 997L
