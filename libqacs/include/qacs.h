/* Port access of the ModelQ driver board: a process-wide table of 256 serial
 * ports, frame and raw-byte I/O, a wait for a frame, port status and USB
 * bridge control. Plain C interface without locks inside: the caller
 * serialises calls, except those that the comments below let overlap
 * (docs/ports.md lists them). */
#ifndef QACS_H
#define QACS_H

#include <stdbool.h>
#include <stdint.h>

#include "qfmt.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(QACS_STATIC)
#    define QACS_API
#  elif defined(QACS_BUILD)
#    define QACS_API __declspec(dllexport)
#  else
#    define QACS_API __declspec(dllimport)
#  endif
#else
#  define QACS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of every port access function. */
enum {
    QACS_None = 0,
    QACS_RegOpenFailed = -1,
    QACS_GetPortCount = -2,
    QACS_GetPortName = -3,
    QACS_RegCloseFailed = -4,
    QACS_AllPortUsed = -5,
    QACS_SetPortConfig = -6,
    QACS_PortOpenFailed = -7,
    QACS_PortIndexInvalid = -8,
    QACS_PortCloseFailed = -9,
    QACS_WriteFault = -10,
    QACS_ReadFault = -11,
    QACS_PurgeFailed = -12,
    QACS_SetPortFunction = -13, /* returned by no function; named for the object API */
    QACS_GetPortStatus = -14,
    QACS_InvalidValue = -101, /* returned by no function; named for the object API */
    QACS_GetSNumberCount = -102,
    QACS_GetSNumberList = -103,
    QACS_UsbOpenFailed = -104,
    QACS_UsbCloseFailed = -105,
    QACS_UsbGetConfig = -106,
    QACS_UsbSetFunction = -107,
    QACS_SetPortParameter = -108,
    QACS_ConvertFailed = -109,
    QACS_CreateFailed = -110,
    QACS_WriteLength = -111,
    QACS_ReadLength = -112,
    QACS_BufferFault = -113
};

#define QACS_MAX_PORTS 256u   /* port slots, and entries of a port name listing */
#define QACS_NAME_SIZE 8u     /* bytes of a port name entry, terminator included */
#define QACS_SERIAL_SIZE 16u  /* bytes of a bridge serial number entry, terminator included */
#define QACS_MAX_BRIDGES 254u /* bridges that a listing takes */

/* A frame record followed by its decoded data record: the unit of QacsWrite and QacsRead. */
typedef struct QACS_PARA_FORMAT {
    QFMT_PARA_COMM_FORMAT CommFormat;
    QFMT_PARA_DATA_FORMAT DataFormat;
} QACS_PARA_FORMAT;

/* A port's error flags (0 or 1) and queue counts. */
typedef struct QACS_PARA_STATUS {
    uint8_t Break;
    uint8_t Frame;
    uint8_t RxOver;
    uint8_t TxFull;
    uint8_t Overrun;
    uint8_t RxParity;
    uint32_t RxBytes;
    uint32_t TxBytes;
} QACS_PARA_STATUS;

/* Port table and port names. */
QACS_API void QacsInitPort(void);
QACS_API bool QacsIsOpen(int32_t index);
QACS_API int32_t QacsGetPortNames(uint32_t* count, char* names);

/* Open ports and frame I/O. */
QACS_API int32_t QacsOpen(const char* name, uint32_t baudrate, int32_t* index);
QACS_API int32_t QacsClose(int32_t index);
QACS_API void QacsInitFormat(QACS_PARA_FORMAT* record);
QACS_API int32_t QacsWrite(int32_t index, QACS_PARA_FORMAT* record);
QACS_API int32_t QacsRead(int32_t index, QACS_PARA_FORMAT* record);
QACS_API int32_t QacsWriteBytes(int32_t index, uint32_t count, const uint8_t* bytes, uint32_t* written);
QACS_API int32_t QacsReadBytes(int32_t index, uint32_t count, uint8_t* buffer, uint32_t* read);
QACS_API int32_t QacsPurgeTx(int32_t index);
QACS_API int32_t QacsPurgeRx(int32_t index);
QACS_API int32_t QacsGetStatus(int32_t index, QACS_PARA_STATUS* status);

/* Waiting for a frame. */

/* QacsRead that waits: takes what has arrived like QacsRead (same checks, ring
 * buffer, parser and codes) and, while that completes no frame, waits for more
 * bytes on the port and feeds them as they come, until a frame is complete
 * (0, State 0), timeoutMs have passed since the call (0, State not 0, a begun
 * frame kept in the record) or QacsCancelWait wakes it (0, State not 0).
 * Frames that other bytes keep completing are handed over one per call; the
 * time-out is never restarted inside a call. timeoutMs 0 is QacsRead.
 * A hang-up or read fault ends the wait at once with -11, after any frame
 * already received; a free slot with timeoutMs above 0 gives -11.
 * Returns 0, -8, -11, -109, -110, -112, -113.
 * Calls on different ports may overlap each other and QacsRead on another
 * port: a wait touches only its own slot and reads through its own buffer. */
QACS_API int32_t QacsWaitRead(int32_t index, QACS_PARA_FORMAT* record, uint32_t timeoutMs);

/* Wakes a QacsWaitRead waiting on this port at once; without one, the cancel
 * is latched and ends the next QacsWaitRead that comes to wait (which consumes
 * it). Safe from any thread and from a signal handler while the port is open
 * (not overlapping QacsOpen, QacsClose or QacsInitPort of that port). Leaves
 * QacsLastSystemError as it was. Returns 0, -8, or -11 on a free slot. */
QACS_API int32_t QacsCancelWait(int32_t index);

/* Drops a cancel latched on this port, so that the next wait waits. The same
 * rules as QacsCancelWait. Returns 0, -8, or -11 on a free slot. */
QACS_API int32_t QacsClearCancel(int32_t index);

/* The system's reason (errno; on Windows GetLastError) for the failure of the
 * calling thread's last call of this library, 0 when that call succeeded or
 * failed without a system reason (a bad index, name or frame). Kept per
 * thread, so it may be read while other threads use the library. */
QACS_API int32_t QacsLastSystemError(void);

/* USB bridge control. */
QACS_API int32_t QacsGetSerialNumbers(uint32_t* count, char* numbers);
/* Writes the name of the bridge's serial port, zero-terminated, into `name`,
 * which must have room for QACS_NAME_SIZE (8) bytes: a Linux tty name such as
 * ttyUSB0 has 7 characters. At most 8 bytes are written; on failure none. */
QACS_API int32_t QacsGetVcpPortName(const char* serial, char* name);
QACS_API int32_t QacsHardwareReset(const char* serial);
QACS_API int32_t QacsDeafultBoot(const char* serial);

#ifdef __cplusplus
}
#endif

QFMT_STATIC_ASSERT(sizeof(QACS_PARA_STATUS) == 16, "status record layout");
QFMT_STATIC_ASSERT(sizeof(QACS_PARA_FORMAT) == 128, "format record layout");

#endif /* QACS_H */
