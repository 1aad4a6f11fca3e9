/* The simulated NI-488.2 library (libkt5241sim_gpib.so, later gpib-32.dll):
   linux-gpib prototypes of the calls it offers, and its control entry.  The
   byte counts of ibwrt and ibrd are a size_t, as the 64-bit NI library takes
   them (the same size as linux-gpib's long and the 32-bit library's LONG). */
#ifndef KT5241SIM_GPIB_H
#define KT5241SIM_GPIB_H

#include <stddef.h>

#if defined(_WIN32)
#define KT5241SIM_GPIB_CALL __stdcall
#if defined(KT5241SIM_GPIB_BUILDING)
#define KT5241SIM_GPIB_API __declspec(dllexport)
#else
#define KT5241SIM_GPIB_API __declspec(dllimport)
#endif
#else
#define KT5241SIM_GPIB_CALL
#define KT5241SIM_GPIB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status word bits. */
#define KT5241SIM_ERR 0x8000
#define KT5241SIM_TIMO 0x4000
#define KT5241SIM_END 0x2000
#define KT5241SIM_CMPL 0x0100

/* iberr codes. */
#define KT5241SIM_EDVR 0
#define KT5241SIM_ENOL 2
#define KT5241SIM_EARG 4
#define KT5241SIM_EABO 6
#define KT5241SIM_ENEB 7
#define KT5241SIM_EBUS 14

KT5241SIM_GPIB_API extern volatile int ibsta;
KT5241SIM_GPIB_API extern volatile int iberr;
KT5241SIM_GPIB_API extern volatile int ibcnt;
KT5241SIM_GPIB_API extern volatile long ibcntl;

KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIbsta(void);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIberr(void);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ThreadIbcnt(void);
KT5241SIM_GPIB_API long KT5241SIM_GPIB_CALL ThreadIbcntl(void);

KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibdev(int board_index, int pad, int sad, int timo, int send_eoi,
                                                 int eosmode);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibpad(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibsad(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibtmo(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibeot(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibclr(int ud);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibwrt(int ud, const void *buf, size_t count);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibrd(int ud, void *buf, size_t count);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibeos(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibloc(int ud);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibonl(int ud, int v);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibstop(int ud);
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL ibwait(int ud, int mask);

/* Text control requests (see docs/simulator.md). Returns the length of the
   whole reply, or -1 when the request is refused (the reply then starts with
   "error: "). The reply is copied, cut to replySize - 1 bytes and
   NUL-terminated; reply may be NULL when replySize is 0. */
KT5241SIM_GPIB_API int KT5241SIM_GPIB_CALL kt5241sim_gpib_control(const char *request, char *reply,
                                                                  int replySize);

#ifdef __cplusplus
}
#endif

#endif
