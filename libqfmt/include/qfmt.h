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

/* Frame receiver and serialiser. */
QFMT_API void QfmtInitCommFormat(QFMT_PARA_COMM_FORMAT* record);
QFMT_API int32_t QfmtCreateCommFormat(QFMT_PARA_COMM_FORMAT* record, uint8_t byte);
QFMT_API int32_t QfmtCreateCommBytes(QFMT_PARA_COMM_FORMAT* record, uint32_t* length, uint8_t* buffer);

/* Data records and the payload codec. */
QFMT_API void QfmtInitDataFormat(QFMT_PARA_DATA_FORMAT* record);
QFMT_API int32_t QfmtBytesToDataFormat(uint32_t length, const uint8_t* bytes, QFMT_PARA_DATA_FORMAT* record);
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
