// Kernel kit: time, semaphores and threads.
//
// Ids are signed 32-bit handles into process-wide tables; an id that names
// nothing (never created, already deleted, negative) gives an error code,
// never a crash. All functions are thread-safe.
#pragma once

#include <SupportDefs.h>

typedef int32 sem_id;
typedef int32 thread_id;
typedef int32 team_id;
typedef int32 port_id;

typedef status_t (*thread_func)(void* data);

// Thread priorities. Priorities are best effort on Linux (a nice value per
// thread); the requested value is stored and reported either way.
enum {
    B_IDLE_PRIORITY = 0,
    B_LOWEST_ACTIVE_PRIORITY = 1,
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
    B_URGENT_PRIORITY = 110,
    B_REAL_TIME_PRIORITY = 120,
};

// Flags of acquire_sem_etc.
enum {
    B_CAN_INTERRUPT = 0x01,
    B_TIMEOUT = 0x08,          // the timeout is relative to now
    B_RELATIVE_TIMEOUT = 0x08,
    B_ABSOLUTE_TIMEOUT = 0x10, // the timeout is a system_time() value
};

static const bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

#define B_OS_NAME_LENGTH 32

// Microseconds since an arbitrary fixed point (a monotonic clock).
bigtime_t system_time();
// Pauses the calling thread; B_OK, or B_BAD_VALUE for a negative time.
status_t snooze(bigtime_t microseconds);
status_t snooze_until(bigtime_t time);

// A counting semaphore. acquire waits while the count is below the asked
// count; delete wakes every waiter with B_BAD_SEM_ID.
sem_id create_sem(int32 count, const char* name);
status_t delete_sem(sem_id sem);
status_t acquire_sem(sem_id sem);
// flags: B_RELATIVE_TIMEOUT or B_ABSOLUTE_TIMEOUT with timeout; a timeout of
// 0 with B_RELATIVE_TIMEOUT only tries (B_WOULD_BLOCK when it cannot).
// Expiry gives B_TIMED_OUT.
status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id sem);
status_t release_sem_etc(sem_id sem, int32 count, uint32 flags);
status_t get_sem_count(sem_id sem, int32* count);

// Threads are created suspended; resume_thread starts them. The name is kept
// whole in the kit (Linux cuts thread names to 15 bytes).
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
// Waits for the thread to end and gives its exit code. B_BAD_THREAD_ID for an
// unknown id; a thread may be waited for once.
status_t wait_for_thread(thread_id thread, status_t* exitValue);
// Returns the previous priority, or B_BAD_THREAD_ID.
status_t set_thread_priority(thread_id thread, int32 newPriority);
// The calling thread's id when name is null, else the first thread of that
// name in this process; B_NAME_NOT_FOUND when there is none.
thread_id find_thread(const char* name);

typedef struct {
    thread_id thread;
    team_id team;
    char name[B_OS_NAME_LENGTH];
    int32 priority;
} thread_info;

status_t get_thread_info(thread_id thread, thread_info* info);
