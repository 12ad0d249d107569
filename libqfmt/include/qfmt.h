/* Frame codec of the ModelQ driver board: wire frames, decoded command
 * records and the conversions between them. Plain C interface. */
#ifndef QFMT_H
#define QFMT_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(QFMT_STATIC)
#    define QFMT_API
#  elif defined(QFMT_BUILD)
#    define QFMT_API __declspec(dllexport)
#  else
#    define QFMT_API __declspec(dllimport)
#  endif
#else
#  define QFMT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes of every codec function. */
enum {
    QFMT_None = 0,
    QFMT_Invalid = -1, /* returned by no function; named for the object API */
    QFMT_Length = -2,
    QFMT_CheckSum = -3,
    QFMT_Index = -4,
    QFMT_Command = -5,
    QFMT_Value = -6
};

/* Receiver states (QFMT_PARA_COMM_FORMAT.State). */
enum { QFMT_STATE_ERROR = -1, QFMT_STATE_COMPLETE = 0, QFMT_STATE_EMPTY = 1, QFMT_STATE_INCOMPLETE = 2 };

/* Receiver positions (QFMT_PARA_COMM_FORMAT.Index); 0..Length-1 are data, Length the checksum. */
enum { QFMT_INDEX_START = -3, QFMT_INDEX_ID = -2, QFMT_INDEX_LENGTH = -1, QFMT_INDEX_DATA = 0 };

#define QFMT_CODE_START 0x02u /* first byte of every frame */
#define QFMT_MAX_DATA 8u      /* data bytes of a frame */
#define QFMT_MAX_FRAME 12u    /* start, ID, length, 8 data bytes, checksum */
#define QFMT_INDEX_NONE 0xFFu /* QFMT_PARA_DATA_FORMAT.Index: no parameter */

/* One wire frame and the state of the byte-at-a-time receiver. */
typedef struct QFMT_PARA_COMM_FORMAT {
    int32_t State;
    int32_t Index;
    uint8_t ID;
    uint8_t Length;
    uint8_t Data[8];
    uint8_t Sum;
} QFMT_PARA_COMM_FORMAT;

typedef struct QFMT_PARA_TEST_ITEM {
    int32_t EchoCount;
    uint8_t EchoData[6];
    uint16_t BlinkPeriod;
} QFMT_PARA_TEST_ITEM;

typedef struct QFMT_PARA_PRODUCT_INFO {
    uint32_t HardwareVersion;
    uint32_t FirmwareVersion;
    uint8_t TypeName[4];
    uint8_t SerialNumber[4];
} QFMT_PARA_PRODUCT_INFO;

typedef struct QFMT_PARA_CONFIG_PARAM {
    uint8_t SystemClock;       /* 0x00 */
    uint8_t ErrorMode;         /* 0x01 */
    uint16_t ErrorPeriod;      /* 0x02 */
    uint8_t MasterInterface;   /* 0x10 */
    uint32_t MasterID;         /* 0x11 */
    uint32_t MasterBaudRate;   /* 0x12 */
    uint16_t Timeout;          /* 0x13 */
    uint16_t BusOffCount;      /* 0x14 */
    uint8_t SlaveInterface;    /* 0x15 */
    uint32_t SlaveBaudRate;    /* 0x16 */
    uint16_t Frequency;        /* 0x20 */
    uint8_t ZeroState;         /* 0x21 */
    int16_t PositiveMax;       /* 0x22 */
    int16_t NegativeMax;       /* 0x23 */
    uint8_t ControlMethod;     /* 0x30 */
    uint16_t ControlPeriod;    /* 0x31 */
    uint16_t ProportionalGain; /* 0x32 */
    uint16_t IntegralGain;     /* 0x33 */
    uint16_t DerivativeGain;   /* 0x34 */
    uint8_t ReplyMode;         /* 0x35 */
    uint16_t ReplyPeriod;      /* 0x36 */
} QFMT_PARA_CONFIG_PARAM;

typedef struct QFMT_PARA_CONTROL_PARAM {
    uint8_t State;        /* 0x00 */
    int16_t Output;       /* 0x01 */
    uint16_t Temperature; /* 0x02 */
    int16_t Current;      /* 0x03 */
    int32_t Absolute;     /* 0x04 */
    int32_t Relative;     /* 0x05 */
} QFMT_PARA_CONTROL_PARAM;

/* One decoded command or reply. */
typedef struct QFMT_PARA_DATA_FORMAT {
    uint8_t Command;
    uint8_t Mode;
    uint8_t Error;
    uint8_t MotorStop;
    int32_t ControlValue;
    uint8_t ReplyStart;
    uint8_t Index;
    QFMT_PARA_TEST_ITEM Test;
    QFMT_PARA_PRODUCT_INFO Product;
    QFMT_PARA_CONFIG_PARAM Config;
    QFMT_PARA_CONTROL_PARAM Control;
} QFMT_PARA_DATA_FORMAT;

/* Every function works only on the records and buffers it is given, which
 * the caller owns; no pointer may be null. Calls on different records may
 * run at the same time; one record is used by one thread at a time. */

/* Frame receiver and serialiser. */

/* Empties the record: State QFMT_STATE_EMPTY, Index QFMT_INDEX_START, ID,
 * Length, the 8 Data bytes and Sum 0. */
QFMT_API void QfmtInitCommFormat(QFMT_PARA_COMM_FORMAT* record);

/* Feeds one received byte to the record's receiver. Read State after each
 * call: QFMT_STATE_COMPLETE means that ID, Length and Data hold a whole frame,
 * until the next byte is fed (which sets Length to 0). Bytes before a start
 * code are dropped, returning 0. A refused frame leaves State QFMT_STATE_ERROR and
 * the receiver back at the frame search; the next byte may start a frame.
 * Returns 0, -2 (length byte 0 or above 8, or a record whose Index and Length
 * break the receiver's invariants: the byte is refused, Length set to 0),
 * -3 (checksum differs). Never writes outside Data. */
QFMT_API int32_t QfmtCreateCommFormat(QFMT_PARA_COMM_FORMAT* record, uint8_t byte);

/* Writes the frame that ID, Length and Data describe into `buffer`, which
 * must have room for QFMT_MAX_FRAME (12) bytes, its size (Length + 4, 5 to 12)
 * into `*length`, and its checksum into Sum; State and Index are left alone.
 * Returns 0, -2 (Length 0 or above 8: nothing written, Sum unchanged). */
QFMT_API int32_t QfmtCreateCommBytes(QFMT_PARA_COMM_FORMAT* record, uint32_t* length, uint8_t* buffer);

/* Data records and the payload codec. */

/* Gives every field its initial value: Command 0 (which no encoding takes),
 * Index QFMT_INDEX_NONE, TypeName "KR/T", SerialNumber "0000", the
 * configuration's defaults (baud rates 115200, Frequency 20000, ...), all
 * other fields 0. */
QFMT_API void QfmtInitDataFormat(QFMT_PARA_DATA_FORMAT* record);

/* Decodes a payload of `length` bytes (command code first) into the record.
 * Writes Command and what the payload carries (Index where the command
 * has one, and the values), only once every check has passed (but for -6);
 * every other field keeps its value. `bytes` must hold at least 2 readable bytes whatever `length` is
 * (the index may be read before the length is checked); past those two, no
 * byte beyond `length` is read. Returns 0, -2 (length not that of
 * the command and index, or above QFMT_MAX_DATA), -4 (index not defined for
 * the command), -5 (unknown command code), -6 (ReplyStart value above 1;
 * Command and Index already stored). */
QFMT_API int32_t QfmtBytesToDataFormat(uint32_t length, const uint8_t* bytes, QFMT_PARA_DATA_FORMAT* record);

/* Encodes a copy of the record into the payload for its Command (and Index,
 * where the command has one): writes 1 to 8 bytes into `buffer`, which must
 * have room for QFMT_MAX_DATA (8) bytes, and their number into `*length`.
 * Returns 0, -2 (Test echo with EchoCount below 0 or above 6), -4 (index
 * not defined for the command), -5 (unknown command code): on these nothing
 * is written; -6 (ReplyStart above 1): `*length` 3 and bytes 0 and 1 are
 * already written. */
QFMT_API int32_t QfmtDataFormatToBytes(QFMT_PARA_DATA_FORMAT record, uint32_t* length, uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#  define QFMT_STATIC_ASSERT static_assert
#else
#  define QFMT_STATIC_ASSERT _Static_assert
#endif
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_COMM_FORMAT) == 20, "frame record layout");
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_TEST_ITEM) == 12, "test record layout");
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_PRODUCT_INFO) == 16, "product record layout");
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_CONFIG_PARAM) == 52, "config record layout");
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_CONTROL_PARAM) == 16, "control record layout");
QFMT_STATIC_ASSERT(sizeof(QFMT_PARA_DATA_FORMAT) == 108, "data record layout");

#endif /* QFMT_H */
