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
    QACS_InvalidValue = -101, /* named for the object API; returned by QacsGetPortDetails alone */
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

/* Resets the port table: closes the port of every slot still open (a refused
 * close is ignored) and frees its ring buffer, so that every slot reads as not
 * open. Call it once before the first QacsOpen; it must not overlap any other
 * call on the table. */
QACS_API void QacsInitPort(void);

/* 1 when `index` is 0 to 255 and its slot holds an open port, else 0 (every
 * negative index). Reads the table only; before the first QacsInitPort every
 * slot counts as taken. */
QACS_API bool QacsIsOpen(int32_t index);

/* Lists the serial ports that the system knows: `*count` names, each
 * zero-terminated in its own QACS_NAME_SIZE (8) byte entry of `names`, which
 * must have room for QACS_MAX_PORTS (256) entries (2048 bytes): with more
 * ports the first 256 are listed. Uses no shared state and may run at any
 * time. Returns 0, -1 (the list cannot be opened; `*count` not written), -2
 * (it cannot be counted, or a null `count`), -3 (an entry cannot be read or
 * does not fit 8 bytes with its terminator, or a null `names`; the entries
 * before it are filled), -4 (the list cannot be closed). */
QACS_API int32_t QacsGetPortNames(uint32_t* count, char* names);

/* Open ports and frame I/O. Every function that takes an index returns -8 for
 * one that is negative or above 255; on a free slot from 0 to 255 the system
 * refuses the operation and the function returns its failure code (QacsRead:
 * see there). */

/* Opens the port `name` (zero-terminated, at most 7 characters, a device name
 * such as COM3, ttyUSB0 or pts/3, never an absolute path or `..`) at
 * `baudrate` with 8 data bits, no parity, one stop bit and reads that never
 * wait, in the lowest free slot, whose index goes to `*index`. Returns 0, -5
 * (no free slot), -6 (the rate or the line settings are refused; the port is
 * closed again), -7 (the port cannot be opened: missing, in use, access
 * refused, or no terminal), -108 (a null, empty, long or unsafe name, or a
 * null `index`: nothing opened, `*index` not written), -113 (no memory for the
 * ring buffer). On -5, -6, -7 and -113 `*index` is -1 and the slot stays free.
 * Must not overlap another QacsOpen or QacsInitPort. */
QACS_API int32_t QacsOpen(const char* name, uint32_t baudrate, int32_t* index);

/* Closes the port and frees its slot and ring buffer; the slot is free
 * afterwards even when the system refuses the close. Returns 0, -8, -9. */
QACS_API int32_t QacsClose(int32_t index);

/* Resets both parts of the record: QfmtInitCommFormat and QfmtInitDataFormat.
 * A null record is ignored. */
QACS_API void QacsInitFormat(QACS_PARA_FORMAT* record);

/* Sends the record as one frame (at most QFMT_MAX_FRAME, 12, bytes). Unless
 * the data part's Command is 0, the data part is first encoded into the frame
 * part's Data and Length; then the frame is built from the frame part's ID,
 * Length and Data (setting its Sum) and written. Returns 0, -8 (after the
 * frame part has been updated), -10 (the system write failed), -109 (the data
 * part does not encode; nothing sent), -110 (a null record, or Length 0 or
 * above 8; nothing sent), -111 (the system wrote only part of the frame).
 * Builds the frame on its own stack and touches only the slot's handle, so
 * writes on different ports may overlap each other, as waits may (with
 * different records). */
QACS_API int32_t QacsWrite(int32_t index, QACS_PARA_FORMAT* record);

/* One receive step that never waits: resets a Complete frame part, pulls what
 * has arrived into the slot's 256-byte ring buffer (never more than it has
 * room for) and feeds buffered bytes to the frame part until a frame is
 * complete, which is decoded into the data part, or the buffer is empty. At
 * most one frame per call: a frame begun stays in the record, and the bytes
 * behind a complete one stay in the ring buffer, for the next call. Read
 * State: 0 means a frame is there. Returns 0, -8, -11 (the system read failed,
 * once no whole frame is left to hand over), -109 (the payload does not
 * decode; State 0), -110 (a null record, or the parser refused a frame; State
 * -1), -112 (the system reported more bytes than asked for), -113 (ring buffer
 * fault). A free slot gives 0 with nothing read. Calls must not overlap, not
 * even on different ports: they share one receive buffer. */
QACS_API int32_t QacsRead(int32_t index, QACS_PARA_FORMAT* record);

/* Writes `count` raw bytes from `bytes` (which may be null when `count` is 0)
 * and the number the system took into `*written`, which may be below `count`.
 * Returns 0, -8, -10 (the system write failed, or a null `written` or
 * `bytes`). */
QACS_API int32_t QacsWriteBytes(int32_t index, uint32_t count, const uint8_t* bytes, uint32_t* written);

/* Reads up to `count` raw bytes that have arrived on the port, straight from
 * the system (bytes already taken into the ring buffer by QacsRead are not
 * among them), into `buffer`, which must have room for `count` bytes, and
 * their number into `*read`; never waits. Returns 0, -8, -11 (the system read
 * failed, or a null `read` or `buffer`). */
QACS_API int32_t QacsReadBytes(int32_t index, uint32_t count, uint8_t* buffer, uint32_t* read);

/* Discards what the driver holds to send (Tx) or has received and not yet
 * handed over (Rx); the ring buffer keeps its bytes. Return 0, -8, -12. */
QACS_API int32_t QacsPurgeTx(int32_t index);
QACS_API int32_t QacsPurgeRx(int32_t index);

/* Fills `*status` with the port's six error flags (each 1 when the error
 * happened since the previous call) and its driver queue counts. Returns 0,
 * -8, -14 (the state cannot be read, or a null `status`; the record is left
 * unchanged). */
QACS_API int32_t QacsGetStatus(int32_t index, QACS_PARA_STATUS* status);

/* Waiting for a frame. */

/* QacsRead that waits: takes what has arrived like QacsRead (same checks, ring
 * buffer, parser and codes) and, while that completes no frame, waits for more
 * bytes on the port and feeds them as they come, until a frame is complete
 * (0, State 0), timeoutMs have passed since the call (0, State not 0, a begun
 * frame kept in the record) or QacsCancelWait wakes it (0, State not 0).
 * Frames that other bytes keep completing are handed over one per call; the
 * time-out is never restarted inside a call. timeoutMs 0 is QacsRead, except
 * that a frame the ring buffer already holds is handed over without a read
 * of the port (the port's bytes come after it either way).
 * A hang-up or read fault ends the wait at once with -11, after any frame
 * already received; a free slot with timeoutMs above 0 gives -11.
 * Returns 0, -8, -11, -109, -110, -112, -113.
 * Calls on different ports may overlap each other and QacsRead on another
 * port: a wait touches only its own slot and reads through its own buffer. */
QACS_API int32_t QacsWaitRead(int32_t index, QACS_PARA_FORMAT* record, uint32_t timeoutMs);

/* Wakes a QacsWaitRead waiting on this port at once; without one, the cancel
 * is latched and ends the next QacsWaitRead that comes to wait (which consumes
 * it). Safe from any thread and from a signal handler at any time, also while
 * the slot is being opened, closed or reset by another thread: it takes no
 * lock, allocates nothing and reaches nothing that a close frees. A cancel
 * that meets a close of its slot may stay latched for the slot's next port,
 * whose first wait then returns at once with no frame. Leaves
 * QacsLastSystemError as it was. Returns 0, -8, or -11 on a free slot. */
QACS_API int32_t QacsCancelWait(int32_t index);

/* Drops a cancel latched on this port, so that the next wait waits. The same
 * rules as QacsCancelWait. Returns 0, -8, or -11 on a free slot. */
QACS_API int32_t QacsClearCancel(int32_t index);

/* The system's reason (errno; on Windows GetLastError) for the failure of the
 * calling thread's last call of this library, 0 when that call succeeded or
 * failed without a system reason (a bad index, name or frame). Every call that
 * can fail sets it; QacsIsOpen, QacsInitPort, QacsInitFormat, QacsCancelWait
 * and QacsClearCancel leave it. Kept per thread, so it may be read while
 * other threads use the library. On Windows a busy port and one without
 * permission are both ERROR_ACCESS_DENIED. */
QACS_API int32_t QacsLastSystemError(void);

/* USB bridge control. A bridge is named by its USB serial number, a
 * zero-terminated text. Every call opens the bridge and closes it again, uses
 * no shared state of the library and may run beside the port functions; two
 * calls on the same bridge must not overlap. */

/* Lists the serial numbers of the attached bridges: `*count` numbers, each
 * zero-terminated in its own QACS_SERIAL_SIZE (16) byte entry of `numbers`,
 * which must have room for one entry per attached bridge, at most
 * QACS_MAX_BRIDGES (254) entries (4064 bytes). A bridge attached while the
 * call runs is not written beyond the bridges counted. Returns 0, -102 (the
 * bridges cannot be counted, or a null `count`), -103 (they cannot be listed,
 * or a null `numbers` with bridges attached), -106 (more than 254). */
QACS_API int32_t QacsGetSerialNumbers(uint32_t* count, char* numbers);

/* Writes the name of the bridge's serial port, zero-terminated, into `name`,
 * which must have room for QACS_NAME_SIZE (8) bytes: a Linux tty name such as
 * ttyUSB0 has 7 characters. At most 8 bytes are written; on failure none.
 * Returns 0, -104 (no bridge with that serial number, or it cannot be
 * opened), -105 (it cannot be closed), -106 (its port cannot be found, it has
 * none, or a null `name`). */
QACS_API int32_t QacsGetVcpPortName(const char* serial, char* name);

/* Resets the board behind the bridge: the reset line (CBUS0) high for 10 ms,
 * then every line low and 990 ms for the board to start; blocks for that
 * second. QacsDeafultBoot restarts the board in its default boot: reset and
 * default-boot (CBUS2) lines high for 10 ms, the default-boot line alone for
 * 980 ms, then every line low for 10 ms. Both return 0, -104 (no bridge with
 * that serial number, or it cannot be opened; at once, with no wait), -105
 * (it cannot be closed at the end; the sequence was done), -107 (a pin level
 * is refused; the pins keep the last one set). */
QACS_API int32_t QacsHardwareReset(const char* serial);
QACS_API int32_t QacsDeafultBoot(const char* serial);

/* Port details: what the system knows about each serial port it lists. */

#define QACS_DETAIL_NAME_SIZE 64u  /* port name with its terminator: longer than an entry of QacsGetPortNames */
#define QACS_DETAIL_TEXT_SIZE 384u /* manufacturer, product, USB serial number: any USB string in UTF-8 */
#define QACS_DETAIL_SHORT_SIZE 64u /* location and driver */

/* What backs a port. */
enum {
    QACS_PORT_KIND_UNKNOWN = 0, /* the system does not say */
    QACS_PORT_KIND_USB = 1,     /* a USB device: the USB fields are filled where the system gives them */
    QACS_PORT_KIND_OTHER = 2    /* a device that is not on USB (a UART on the mainboard, PCI, ...) */
};

/* One port. Texts are UTF-8, zero-terminated, empty when not known; a text
 * longer than its field is cut at a character boundary. */
typedef struct QACS_PORT_DETAIL {
    char Name[QACS_DETAIL_NAME_SIZE]; /* as QacsOpen takes it: ttyUSB0, pts/3, COM3 */
    uint8_t NameFits;                 /* 1: at most 7 characters, so QacsOpen and QacsGetPortNames take it */
    uint8_t Kind;                     /* QACS_PORT_KIND_* */
    uint8_t Interface;                /* USB interface number of the port; 0xFF: not known */
    uint8_t BridgePort;               /* 1: QacsGetVcpPortName gives this port for BridgeSerial */
    uint16_t VendorId;                /* USB vendor and product IDs; 0: not known */
    uint16_t ProductId;
    char Manufacturer[QACS_DETAIL_TEXT_SIZE]; /* the USB device's strings */
    char Product[QACS_DETAIL_TEXT_SIZE];
    char SerialNumber[QACS_DETAIL_TEXT_SIZE];
    char Location[QACS_DETAIL_SHORT_SIZE]; /* where the system places the device (docs/ports.md) */
    char Driver[QACS_DETAIL_SHORT_SIZE];   /* the system's driver of the port: ftdi_sio, cdc_acm, serial */
    char BridgeSerial[QACS_SERIAL_SIZE];   /* the bridge the port belongs to, as QacsGetSerialNumbers lists it */
} QACS_PORT_DETAIL;

/* The ports that the system lists, in the order of QacsGetPortNames, with the
 * names that do not fit its entries among them (NameFits 0), each with what
 * the system knows about it. Fills the first `capacity` records (none when
 * `capacity` is 0, and `details` may then be null) and stores the number of
 * ports in *count, which may be more than `capacity`. Bridges are matched to
 * ports through QacsGetSerialNumbers and QacsGetVcpPortName; a bridge that
 * cannot be asked leaves its port unmatched and the listing goes on.
 * Returns 0; -1 to -4 as QacsGetPortNames (the list cannot be opened, counted,
 * a port read, the list closed), with the system's reason in
 * QacsLastSystemError; -101 for a null count, or null details with a
 * capacity. On failure nothing is written. */
QACS_API int32_t QacsGetPortDetails(uint32_t capacity, QACS_PORT_DETAIL* details, uint32_t* count);

/* Ports by path: names of any length and paths of the system. */

#define QACS_PATH_MAX 1023u /* the longest path that QacsOpenPath takes, without its terminator */

/* What a path given to QacsOpenPath led to. Texts are zero-terminated, the
 * rest of each field zeroed; empty when the path led to nothing that far. */
typedef struct QACS_PORT_PATH {
    /* The port's own name, as the port details name it: ttyUSB10, pts/3, COM12. */
    char Name[QACS_DETAIL_NAME_SIZE];
    /* "tty" for a port (also for a terminal that is none: a console or a
     * virtual terminal, refused); for a character device of another kind
     * the system's class (misc, mem, watchdog), "ptmx" for a pseudo-terminal
     * master; "regular file", "directory", "block device", "fifo" or
     * "socket" for what is no character device; "descriptor" for a link into
     * /proc (/dev/fd/0, /dev/stdin). */
    char Class[QACS_DETAIL_SHORT_SIZE];
} QACS_PORT_PATH;

/* QacsOpen for a port that a path names, or a name too long for QacsOpen,
 * with the same line settings, slot, exclusive hold and codes, once the
 * system has shown it to be a serial port; nothing else is opened.
 *
 * `path` (zero-terminated, 1 to QACS_PATH_MAX bytes, no `..` component, no
 * backslash) is, on Linux, a name under /dev of any length (ttyUSB10, pts/3,
 * ttyUSB0) or an absolute path (/dev/ttyUSB10, /dev/serial/by-id/usb-...).
 * Its links are followed, none of them into /proc, and the node it ends at
 * must be a character device that sysfs lists as a tty backed by a device
 * (a port that QacsGetPortDetails lists) or a pseudo-terminal slave; that
 * node, and no other, is opened. On Windows it is a port name of up to 63
 * characters (COM12345) or one behind the device prefix (\\.\COM12), which
 * the port listing (the registry) must name; it is opened as \\.\ and the
 * name.
 *
 * `found`, when not null, receives the port's name and class as far as the
 * path led, on failure too, for messages. Returns 0, -5, -6 and -113 as
 * QacsOpen; -7 (missing, busy, no access, or no serial port: then the system
 * error is ENOTTY and `found` says what it is; on Windows a name the listing
 * does not name is ERROR_FILE_NOT_FOUND); -108 (a null, empty, long or unsafe
 * path, or a null `index`: nothing looked up, `*index` not written). Must not
 * overlap QacsOpen, another QacsOpenPath or QacsInitPort. */
QACS_API int32_t QacsOpenPath(const char* path, uint32_t baudrate, int32_t* index, QACS_PORT_PATH* found);

/* QacsGetVcpPortName for a port name of any length (ttyUSB10 on Linux, COM
 * and a number above 255 on Windows): writes it, zero-terminated, into
 * `name`, which has room for `size` bytes (QACS_DETAIL_NAME_SIZE holds any
 * name). Returns 0, -104, -105, -106 as QacsGetVcpPortName, -106 also when
 * the name with its terminator does not fit `size` bytes (nothing written). */
QACS_API int32_t QacsGetVcpPortPath(const char* serial, char* name, uint32_t size);

#ifdef __cplusplus
}
#endif

QFMT_STATIC_ASSERT(sizeof(QACS_PORT_DETAIL) == 1368, "port detail record layout");
QFMT_STATIC_ASSERT(sizeof(QACS_PORT_PATH) == 128, "port path record layout");
QFMT_STATIC_ASSERT(sizeof(QACS_PARA_STATUS) == 16, "status record layout");
QFMT_STATIC_ASSERT(sizeof(QACS_PARA_FORMAT) == 128, "format record layout");

#endif /* QACS_H */
