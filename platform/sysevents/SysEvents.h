// Stand-in for the recorder's system-event library: carries the names of "Global..." events
// between the processes of this machine.
//
// Each subscribed process binds a Unix datagram socket named after its process id in one
// directory ($ORVEX_SYSROOT/run/orvex/sysevents); posting a name sends it to every socket
// there, the poster's own included, and a receiver thread hands each name to the callback.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SysEventsCallback)(const char* name);

// Subscribes this process; from then on every posted name reaches the callback (on the
// library's own thread). Returns 0 on success.
int SysEventsInit(SysEventsCallback callback);
// Sends the name to every subscribed process. Returns the number of processes reached.
int SysEventsPost(const char* name);
// Stops delivery and unsubscribes.
void SysEventsEnd(void);

#ifdef __cplusplus
}
#endif
