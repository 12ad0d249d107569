/* The C interface of the client library: a ModelQ board on a serial port or
 * behind a USB bridge, its typed commands, periodic replies as samples,
 * cancellable waits, the port and bridge listings, and the names, texts and
 * units of the board's codes and parameters.
 *
 *     modelq_options options;
 *     modelq_board* board;
 *     modelq_product_info info;
 *     modelq_options_init(&options);
 *     options.port = "COM3";
 *     if (modelq_open(&options, &board) != MODELQ_OK) { puts(modelq_last_message()); return 1; }
 *     if (modelq_read_product_info(board, NULL, &info) == MODELQ_OK) puts(info.type_name);
 *     modelq_close(board);
 *
 * Every call returns a status (MODELQ_OK or the kind of the failure) and
 * leaves on the calling thread the last error: its kind, message and details
 * (modelq_last_error, modelq_last_message); a call that succeeds clears it.
 * What a call hands back goes into the caller's memory, except the listings,
 * which the caller frees with modelq_free, and the handles (a board, a
 * cancel, a request under way), which their own calls free. Strings are
 * UTF-8. Texts that the calls point to in the tables (names, texts, units)
 * live as long as the library is loaded.
 *
 * Each call may come from any thread, several boards at once. The rules of
 * the board (the checks of each request, the mode policy, the stop on close)
 * are the client library's, as its C++ interface documents them
 * (<modelq/Board.hpp>, docs/client.md). */
#ifndef MODELQ_MODELQ_H
#define MODELQ_MODELQ_H

#include <stddef.h>
#include <stdint.h>

#include <qfmt.h>

#include "modelq/modelq_names.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(MODELQC_BUILD)
#    define MODELQC_API __declspec(dllexport)
#  else
#    define MODELQC_API __declspec(dllimport)
#  endif
#else
#  define MODELQC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ status and errors */

/* What a call returns: MODELQ_OK or the kind of its failure. */
enum modelq_status {
    MODELQ_OK = 0,
    MODELQ_BOARD_ERROR = 1,    /* the board answered with an error reply (board_code) */
    MODELQ_TIMEOUT = 2,        /* no reply (or no sample) within the time-out */
    MODELQ_PORT_ERROR = 3,     /* the port failed or cannot be used (port_reason) */
    MODELQ_ARGUMENT_ERROR = 4, /* bad input: nothing was sent */
    MODELQ_CANCELLED = 5,      /* cancelled: modelq_interrupt, a modelq_cancel, or the board closed */
    MODELQ_OTHER_ERROR = 6     /* anything else (out of memory) */
};

/* Why a port failed (port_reason of a MODELQ_PORT_ERROR). */
enum modelq_port_reason {
    MODELQ_PORT_MISSING = 0,        /* no such port or bridge */
    MODELQ_PORT_BUSY = 1,           /* in use by another program or board */
    MODELQ_PORT_NO_PERMISSION = 2,  /* the user may not open it */
    MODELQ_PORT_NOT_A_TERMINAL = 3, /* the name is a device but no serial port */
    MODELQ_PORT_HUNG_UP = 4,        /* the line went away (bridge unplugged, far end closed) */
    MODELQ_PORT_TABLE_RESET = 5,    /* the port table was reset by other code in the process */
    MODELQ_PORT_CLOSED = 6,         /* the board was closed */
    MODELQ_PORT_OTHER = 7
};

/* The last error of the calling thread. Fields that do not apply to its kind are -1. */
typedef struct modelq_error {
    int32_t status;       /* enum modelq_status */
    int32_t board_code;   /* MODELQ_BOARD_ERROR: the board's error code (ErrorCodeList) */
    int32_t request;      /* the command refused or timed out (CommandCodeList); None for a wait */
    int32_t timeout_ms;   /* MODELQ_TIMEOUT: the time-out that ran out */
    int32_t port_reason;  /* MODELQ_PORT_ERROR: enum modelq_port_reason */
    int32_t port_code;    /* MODELQ_PORT_ERROR: the port access library's return code */
    int32_t system_error; /* MODELQ_PORT_ERROR: the system's error number behind it, 0: none */
} modelq_error;

/* Fills `out` (may be NULL) and returns its status. */
MODELQC_API int32_t modelq_last_error(modelq_error* out);
/* The message of the last error, in English; "" after a call that succeeded.
 * Valid on this thread until its next call into the library. */
MODELQC_API const char* modelq_last_message(void);
/* Short English name of a port reason ("hung up"); "" for a value that is none. */
MODELQC_API const char* modelq_port_reason_name(int32_t reason);

/* Frees what a listing gave (NULL: nothing). */
MODELQC_API void modelq_free(void* memory);

/* ------------------------------------------------------------ cancelling */

/* A cancel for the calls it is given to (modelq_call.cancel, the waits): once
 * requested, their waiting ends with MODELQ_CANCELLED until it is reset.
 * Request it from any thread; from a signal handler, use modelq_interrupt. */
typedef struct modelq_cancel modelq_cancel;
MODELQC_API int32_t modelq_cancel_create(modelq_cancel** out);
MODELQC_API void modelq_cancel_request(modelq_cancel* cancel);
/* Makes it unrequested again, for calls made from now on (not while a call uses it). */
MODELQC_API void modelq_cancel_reset(modelq_cancel* cancel);
MODELQC_API void modelq_cancel_destroy(modelq_cancel* cancel);

/* ------------------------------------------------------------ opening a board */

typedef struct modelq_board modelq_board;

/* What the library does with a command the board's current mode does not take. */
enum modelq_mode_policy {
    MODELQ_POLICY_SWITCH = 0, /* switch the board to the mode it needs, announce it, then send it */
    MODELQ_POLICY_REFUSE = 1  /* MODELQ_ARGUMENT_ERROR before anything is sent, naming the mode */
};

/* A switch of mode the library made for a command (MODELQ_POLICY_SWITCH). */
typedef struct modelq_mode_switch {
    int32_t from;        /* ModeCodeList */
    int32_t to;
    int32_t command;     /* the command that needed it */
    int32_t stops_motor; /* 1: it left Control mode while this board drove the motor */
    const char* message; /* the text every front door shows; valid during the call */
} modelq_mode_switch;
/* Called on the thread of the call that switched, after the switch and before the command. */
typedef void (*modelq_mode_switch_fn)(void* user, const modelq_mode_switch* change);

typedef struct modelq_options {
    const char* port;         /* the port name (ttyUSB0, pts/3, COM3), or */
    const char* bridge;       /* the serial number of the USB bridge the board is behind */
    uint32_t baud_rate;       /* 115200 */
    uint32_t timeout_ms;      /* for each request unless the call says otherwise; 500 */
    uint32_t sample_capacity; /* samples kept until taken; 10000 */
    int32_t mode_policy;      /* enum modelq_mode_policy; MODELQ_POLICY_SWITCH */
    modelq_mode_switch_fn on_mode_switch; /* every switch the library makes; NULL: not announced */
    void* user;                           /* handed to on_mode_switch */
} modelq_options;

/* The defaults above, no port and no bridge. */
MODELQC_API void modelq_options_init(modelq_options* options);
/* Opens the board's port (by name, or the port of the bridge with that serial
 * number: one of the two). */
MODELQC_API int32_t modelq_open(const modelq_options* options, modelq_board** out);
/* Stops the motor if this board drove it (unless kept running), stops the
 * periodic replies it started, closes the port and frees the board (NULL:
 * nothing). No other call may use the board during or after it. */
MODELQC_API void modelq_close(modelq_board* board);

/* The port's name; `size` bytes at most with the NUL, `length` (may be NULL)
 * gets the whole length. MODELQ_ARGUMENT_ERROR when it does not fit. */
MODELQC_API int32_t modelq_port(modelq_board* board, char* text, size_t size, size_t* length);

/* Per call: a time-out other than the board's and a cancel. NULL: neither. */
typedef struct modelq_call {
    int32_t timeout_ms;    /* < 0: the board's */
    modelq_cancel* cancel; /* NULL: none */
} modelq_call;

MODELQC_API int32_t modelq_set_mode_policy(modelq_board* board, int32_t policy);
MODELQC_API int32_t modelq_mode_policy(modelq_board* board, int32_t* policy);

/* ------------------------------------------------------------ typed commands */

typedef struct modelq_product_info {
    char type_name[8];     /* last 4 characters of the model name */
    char serial_number[8]; /* 4 characters */
    uint32_t hardware_version;
    uint32_t firmware_version;
    char hardware_text[16]; /* "1.0.0" */
    char firmware_text[16];
} modelq_product_info;

MODELQC_API int32_t modelq_read_product_info(modelq_board* board, const modelq_call* call, modelq_product_info* out);
MODELQC_API int32_t modelq_read_mode(modelq_board* board, const modelq_call* call, int32_t* mode);
/* `reported` (may be NULL): the mode the board reports. */
MODELQC_API int32_t modelq_set_mode(modelq_board* board, const modelq_call* call, int32_t mode, int32_t* reported);
/* The board's last error (ErrorCodeList); reading clears it. */
MODELQC_API int32_t modelq_read_error(modelq_board* board, const modelq_call* call, int32_t* code);

/* A configuration parameter by index (ConfigParameterIndexList) or by name
 * (or index as text). */
MODELQC_API int32_t modelq_read_parameter(modelq_board* board, const modelq_call* call, int32_t index, int64_t* value);
MODELQC_API int32_t modelq_read_parameter_named(modelq_board* board, const modelq_call* call, const char* name,
                                                int64_t* value);
/* Sets it: the value must fit the field and, for a coded parameter, be one of
 * its codes (else MODELQ_ARGUMENT_ERROR, nothing sent). `reported` (may be
 * NULL): the value the board reports. Needs Config mode (the mode policy). */
MODELQC_API int32_t modelq_write_parameter(modelq_board* board, const modelq_call* call, int32_t index, int64_t value,
                                           int64_t* reported);
MODELQC_API int32_t modelq_write_parameter_named(modelq_board* board, const modelq_call* call, const char* name,
                                                 int64_t value, int64_t* reported);
/* The same with any value that fits the field: for values read and written back. */
MODELQC_API int32_t modelq_write_parameter_raw(modelq_board* board, const modelq_call* call, int32_t index,
                                               int64_t value, int64_t* reported);
/* Every configuration parameter, one request each: values[i] is the i-th of
 * modelq_parameter_at(MODELQ_CONFIG, i); `count` at least MODELQ_CONFIG_PARAMETER_COUNT. */
MODELQC_API int32_t modelq_read_config(modelq_board* board, const modelq_call* call, int64_t* values, size_t count);
MODELQC_API int32_t modelq_save_user_config(modelq_board* board, const modelq_call* call);
MODELQC_API int32_t modelq_load_user_config(modelq_board* board, const modelq_call* call);
MODELQC_API int32_t modelq_load_defaults(modelq_board* board, const modelq_call* call);

/* 0 in the reply modes where the board carries out motor commands without a reply. */
MODELQC_API int32_t modelq_answers_motor_commands(modelq_board* board, const modelq_call* call, int32_t* answers);

/* What a motor output is in a control method. */
typedef struct modelq_drive_range {
    int32_t method; /* ControlMethodCodeList */
    int32_t min;
    int32_t max;
    const char* raw_unit;   /* "0.1 %" in OpenLoop */
    const char* shown_unit; /* "%" */
    double scale;           /* shown units per raw step */
    int32_t decimals;       /* digits shown after the point */
} modelq_drive_range;

/* The drive range of the control method the board is set to. */
MODELQC_API int32_t modelq_drive_limits(modelq_board* board, const modelq_call* call, modelq_drive_range* out);
/* The drive range of a control method. */
MODELQC_API int32_t modelq_drive_range_of(int32_t method, modelq_drive_range* out);
/* Motor output within the drive limits. `applied` (may be NULL): the value the
 * board applied; `answered` (may be NULL): 0 when the board does not answer
 * motor commands (then `applied` is left alone). Needs Control mode. */
MODELQC_API int32_t modelq_drive(modelq_board* board, const modelq_call* call, int32_t value, int32_t* applied,
                                 int32_t* answered);
/* Stops the motor, running free or braked (`brake` 1). `sent` (may be NULL):
 * 0 outside Control mode, where the motor does not run and nothing is sent. */
MODELQC_API int32_t modelq_stop(modelq_board* board, const modelq_call* call, int32_t brake, int32_t* sent);
/* 1: the motor keeps running when the board is closed. */
MODELQC_API int32_t modelq_keep_motor_running_on_close(modelq_board* board, int32_t keep);
/* Stops the motor as closing would and leaves the board open: when this board
 * sent a motor command and was not told to keep it running. `sent` (may be
 * NULL): 1 when the stop was sent. */
MODELQC_API int32_t modelq_stop_if_driven(modelq_board* board, const modelq_call* call, int32_t* sent);
MODELQC_API int32_t modelq_clear_encoder(modelq_board* board, const modelq_call* call);
/* Sends 0 to 6 bytes; the board's echo goes into `out` (`size` bytes at most),
 * its length into `length`. */
MODELQC_API int32_t modelq_echo(modelq_board* board, const modelq_call* call, const uint8_t* bytes, size_t count,
                                uint8_t* out, size_t size, size_t* length);
MODELQC_API int32_t modelq_blink(modelq_board* board, const modelq_call* call, int16_t period, int16_t* reported);

/* A control value by index (ControlParameterIndexList), and all of them:
 * values[i] of index i, `count` at least MODELQ_CONTROL_VALUE_COUNT. */
MODELQC_API int32_t modelq_read_control(modelq_board* board, const modelq_call* call, int32_t index, int64_t* value);
MODELQC_API int32_t modelq_read_control_values(modelq_board* board, const modelq_call* call, int64_t* values,
                                               size_t count);

/* ------------------------------------------------------------ requests under way */

/* A request sent whose reply is not taken yet, so that one thread keeps
 * requests under way on many boards (several on one board too) and waits for
 * their replies together. Used by one thread at a time. It keeps its board's
 * line, not the board: a board closed meanwhile gives MODELQ_PORT_ERROR
 * (MODELQ_PORT_CLOSED) when it is taken. */
typedef struct modelq_pending modelq_pending;

/* Checks the request as every request is checked, applies the mode policy (a
 * switch of mode waits for its own reply first), sends it and returns at
 * once; the request's deadline (the call's time-out, else the board's) runs
 * from now and the call's cancel ends its wait. A refusal comes back here,
 * before anything is sent, `*out` NULL. */
MODELQC_API int32_t modelq_start(modelq_board* board, const QFMT_PARA_DATA_FORMAT* request, const modelq_call* call,
                                 modelq_pending** out);
/* `*ready` 1 when taking it would not wait: the reply came, or its deadline
 * passed, its wait was cancelled or its line failed. Reads what the port
 * holds, without waiting. */
MODELQC_API int32_t modelq_pending_ready(modelq_pending* pending, int32_t* ready);
/* The reply, waiting for it until the request's deadline; the request's
 * failure as a request's (its status and last error). Frees the handle,
 * whatever it returns. */
MODELQC_API int32_t modelq_pending_take(modelq_pending* pending, QFMT_PARA_DATA_FORMAT* reply);
/* Gives the request up unanswered and frees the handle (NULL: nothing); a
 * reply that comes later counts as late. */
MODELQC_API void modelq_pending_free(modelq_pending* pending);
/* Waits until each of the `count` requests (NULL entries passed over) would
 * be taken without waiting. Each request's deadline, cancel and the board's
 * interrupt end its own wait; `cancel` (may be NULL) ends the whole wait with
 * MODELQ_CANCELLED and leaves the requests under way. */
MODELQC_API int32_t modelq_wait_all(modelq_pending* const* pending, size_t count, modelq_cancel* cancel);
/* Waits until one of them would be taken without waiting: `*index` gets its
 * place (the lowest of those found ready). Each board is looked at for at
 * most 1 ms in turn while none is ready. MODELQ_ARGUMENT_ERROR when all are
 * NULL; `cancel` as for modelq_wait_all. */
MODELQC_API int32_t modelq_wait_any(modelq_pending* const* pending, size_t count, modelq_cancel* cancel,
                                    size_t* index);

/* ------------------------------------------------------------ periodic replies */

/* What periodic replies ask of the line. */
typedef struct modelq_line_load {
    uint16_t period_ms;
    uint8_t values; /* mask: bit i for control value i */
    int32_t fits;   /* 0: more than the line carries */
    uint32_t bytes_per_period;
    uint64_t bits_per_second;
    uint32_t line_bits_per_second;
    char warning[256]; /* when it does not fit; "" otherwise */
} modelq_line_load;

/* One period of periodic replies. */
typedef struct modelq_sample {
    uint64_t sequence; /* 1, 2, ... since the board was opened */
    int64_t time_ns;   /* arrival of its last frame, on the library's steady clock */
    uint8_t present;   /* mask of the values that came */
    int64_t values[MODELQ_CONTROL_VALUE_COUNT]; /* values[i]: control value i when present */
} modelq_sample;

/* Starts periodic replies of the control values of `mask`, every `period_ms`
 * (ReplyPeriod) unless 0. `load` (may be NULL) gets what they ask of the line. */
MODELQC_API int32_t modelq_start_periodic(modelq_board* board, const modelq_call* call, uint8_t mask,
                                          uint16_t period_ms, modelq_line_load* load);
MODELQC_API int32_t modelq_stop_periodic(modelq_board* board, const modelq_call* call);
MODELQC_API int32_t modelq_periodic_values(modelq_board* board, uint8_t* mask);
/* The oldest sample not yet taken, waiting up to `timeout_ms` (0: only what
 * has arrived); MODELQ_TIMEOUT when none came. `cancel` may be NULL. */
MODELQC_API int32_t modelq_wait_sample(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                       modelq_sample* out);
/* Up to `most` samples into `out`, waiting up to `timeout_ms` for the first;
 * `count` gets how many (0 when none came: MODELQ_OK all the same). */
MODELQC_API int32_t modelq_wait_samples(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                        modelq_sample* out, size_t most, size_t* count);

/* An error reply that the board sent with no request waiting for it. */
typedef struct modelq_board_error_event {
    int64_t time_ns;
    int32_t id;   /* its frame ID */
    int32_t code; /* ErrorCodeList */
} modelq_board_error_event;
MODELQC_API int32_t modelq_wait_board_error(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                            modelq_board_error_event* out);

/* ------------------------------------------------------------ interrupt, counters, line */

/* Ends every wait of this board, now or later, with MODELQ_CANCELLED until
 * modelq_clear_interrupt; requests are refused before anything is sent.
 * Safe in a signal handler. */
MODELQC_API void modelq_interrupt(modelq_board* board);
MODELQC_API void modelq_clear_interrupt(modelq_board* board);
MODELQC_API int32_t modelq_interrupted(modelq_board* board);

typedef struct modelq_counters {
    uint64_t frames_sent;
    uint64_t frames_received;
    uint64_t replies;
    uint64_t late_replies;
    uint64_t periodic_frames;
    uint64_t samples;
    uint64_t samples_dropped;
    uint64_t partial_periods;
    uint64_t board_errors;
    uint64_t board_errors_dropped;
    uint64_t other_frames;
    uint64_t bad_frames;
    uint64_t timeouts;
    uint64_t line_overruns;
} modelq_counters;
MODELQC_API int32_t modelq_counters_of(modelq_board* board, modelq_counters* out);

/* 0 once the line failed (a bridge unplugged, the far end gone) until modelq_reconnect. */
MODELQC_API int32_t modelq_connected(modelq_board* board);
/* Waits up to `timeout_ms` until the port can be opened again and reopens it. */
MODELQC_API int32_t modelq_reconnect(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel);
/* Reset and default boot through the bridge's pins: of a board opened by
 * bridge serial number, or of a bridge whose board is not open here. */
MODELQC_API int32_t modelq_hardware_reset(modelq_board* board);
MODELQC_API int32_t modelq_default_boot(modelq_board* board);
MODELQC_API int32_t modelq_bridge_hardware_reset(const char* bridge);
MODELQC_API int32_t modelq_bridge_default_boot(const char* bridge);

/* ------------------------------------------------------------ listings */

/* The serial ports that the system lists: `*names` an array of `*count`
 * strings in one block, freed with modelq_free. */
MODELQC_API int32_t modelq_port_names(char*** names, size_t* count);

typedef struct modelq_bridge_info {
    const char* serial;
    const char* port; /* "" when the bridge has no serial port */
    int32_t code;     /* the port access library's code when its port could not be asked for */
} modelq_bridge_info;
/* The attached bridges, in one block freed with modelq_free. */
MODELQC_API int32_t modelq_bridges(modelq_bridge_info** bridges, size_t* count);

enum modelq_port_kind { MODELQ_PORT_KIND_UNKNOWN = 0, MODELQ_PORT_KIND_USB = 1, MODELQ_PORT_KIND_OTHER = 2 };
typedef struct modelq_port_info {
    const char* name;           /* as modelq_options.port takes it */
    int32_t opens;              /* 0: a name too long to be opened */
    int32_t kind;               /* enum modelq_port_kind */
    int32_t vendor_id;          /* USB IDs; 0: not known */
    int32_t product_id;
    int32_t interface_number;   /* the port's USB interface; -1: not known */
    const char* manufacturer;   /* the USB device's strings; "": not known */
    const char* product;
    const char* serial_number;
    const char* location;       /* where the system places the device */
    const char* driver;
    const char* bridge;         /* serial number of the bridge the port belongs to; "": none */
    int32_t bridge_port;        /* 1: the port that modelq_options.bridge opens for `bridge` */
} modelq_port_info;
/* Every port the system lists, in one block freed with modelq_free. */
MODELQC_API int32_t modelq_ports(modelq_port_info** ports, size_t* count);

/* ------------------------------------------------------------ names, texts, units */

/* One code of a code list: its constant name, the board's Japanese text and ours in English. */
typedef struct modelq_code_info {
    int32_t code;
    const char* name;
    const char* japanese;
    const char* english;
} modelq_code_info;

/* The code lists, by the names of the object API's classes ("ModeCodeList"). */
MODELQC_API size_t modelq_code_list_count(void);
MODELQC_API const char* modelq_code_list_name(size_t i); /* NULL beyond the last */
/* The codes of a list, ascending; 0 for a name that is no list. */
MODELQC_API size_t modelq_code_count(const char* list);
MODELQC_API int32_t modelq_code_at(const char* list, size_t i, modelq_code_info* out);
/* A code of a list by value, or by constant name (any case) or exact text. */
MODELQC_API int32_t modelq_find_code(const char* list, int32_t code, modelq_code_info* out);
MODELQC_API int32_t modelq_find_code_named(const char* list, const char* name_or_text, modelq_code_info* out);

/* The two parameter lists. */
enum modelq_parameter_group { MODELQ_CONFIG = 0, MODELQ_CONTROL = 1 };

typedef struct modelq_parameter_info {
    int32_t index;
    const char* name; /* the constant of the index list and the field of the record */
    const char* japanese;
    const char* english;
    const char* code_list; /* the list of the codes it takes; "" for a number */
    int32_t width;         /* bytes on the wire: 1, 2 or 4 */
    int32_t is_signed;
    int64_t min; /* smallest and greatest value of the field */
    int64_t max;
    const char* raw_unit;   /* what the raw value counts ("Hz"); "" for a code or a plain number */
    const char* shown_unit; /* what it is shown in ("kHz") */
    double scale;           /* shown units per raw step; 0: no plain factor */
    int32_t decimals;
    int32_t zero_is_no_limit; /* a raw 0 means "no limit" */
} modelq_parameter_info;

MODELQC_API size_t modelq_parameter_count(int32_t group);
MODELQC_API int32_t modelq_parameter_at(int32_t group, size_t i, modelq_parameter_info* out);
/* By index, or by constant name (any case) or index as text. */
MODELQC_API int32_t modelq_find_parameter(int32_t group, int32_t index, modelq_parameter_info* out);
MODELQC_API int32_t modelq_find_parameter_named(int32_t group, const char* name_or_index, modelq_parameter_info* out);

/* The language of a text for people. */
enum modelq_language { MODELQ_ENGLISH = 0, MODELQ_JAPANESE = 1 };

/* What the unit conversions need to know about the motor; NULL: 1000 pulses
 * per revolution, a 1 ms control period. */
typedef struct modelq_scale {
    int32_t pulses_per_revolution;
    int32_t interval_ms;
} modelq_scale;

/* The texts of the library's formatter into `text` (`size` bytes with the
 * NUL); `length` (may be NULL) gets the text's whole length, also when it
 * does not fit (MODELQ_ARGUMENT_ERROR, `text` left ""). */
/* A parameter's raw value in its shown unit: "20.000 kHz", "Open loop", "no limit". */
MODELQC_API int32_t modelq_format_value(int32_t group, int32_t index, int64_t raw, int32_t language,
                                        const modelq_scale* scale, char* text, size_t size, size_t* length);
/* A code's text: "Control mode"; "unknown code 9" for one its list does not have. */
MODELQC_API int32_t modelq_format_code(const char* list, int64_t code, int32_t language, char* text, size_t size,
                                       size_t* length);
/* A motor output in the unit of a control method: "30.0 %". */
MODELQC_API int32_t modelq_format_drive(int32_t method, int64_t value, char* text, size_t size, size_t* length);
/* What a parameter's raw value counts and what it is shown in: "Hz, shown in kHz". */
MODELQC_API int32_t modelq_format_unit(int32_t group, int32_t index, int32_t language, char* text, size_t size,
                                       size_t* length);
/* The raw value in its shown unit; MODELQ_ARGUMENT_ERROR for codes and plain numbers. */
MODELQC_API int32_t modelq_in_units(int32_t group, int32_t index, int64_t raw, const modelq_scale* scale,
                                    double* value);

#ifdef __cplusplus
}
#endif

#endif /* MODELQ_MODELQ_H */
