/* The C interface <modelq/modelq.h> against the virtual board, as a C11
 * program: a table of cases, each a function that returns NULL or what went
 * wrong.
 *
 *   capi_test --sim PATH   starts modelq-sim boards of its own (POSIX): every case
 *   capi_test --port NAME  a board already on port NAME (COM45 under Wine): the
 *                          cases that need no board of their own kind
 *
 * Exit status 0 when every case that ran passed. */
#if !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L
#endif

#include <modelq/modelq.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

/* ------------------------------------------------------------ support */

static char failure[1024];

#define CHECK(condition) \
    do { \
        if (!(condition)) { \
            snprintf(failure, sizeof failure, "line %d: %s (last error %d: %s)", __LINE__, #condition, \
                     (int)modelq_last_error(NULL), modelq_last_message()); \
            return failure; \
        } \
    } while (0)
/* A call that must succeed. */
#define OK(call) CHECK((call) == MODELQ_OK)

static double now_ms(void) {
#if defined(_WIN32)
    return (double)GetTickCount64();
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
#endif
}

static void sleep_ms(unsigned ms) {
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
#endif
}

/* Runs fn(arg) on a thread of its own after `delay_ms`. */
typedef struct later {
    void (*fn)(void*);
    void* arg;
    unsigned delay_ms;
#if defined(_WIN32)
    HANDLE thread;
#else
    pthread_t thread;
#endif
} later;

#if defined(_WIN32)
static DWORD WINAPI later_main(LPVOID p) {
#else
static void* later_main(void* p) {
#endif
    later* l = (later*)p;
    sleep_ms(l->delay_ms);
    l->fn(l->arg);
    return 0;
}

static later later_of(void (*fn)(void*), void* arg, unsigned delay_ms) {
    later l;
    memset(&l, 0, sizeof l);
    l.fn = fn;
    l.arg = arg;
    l.delay_ms = delay_ms;
    return l;
}

static int later_start(later* l) {
#if defined(_WIN32)
    l->thread = CreateThread(NULL, 0, later_main, l, 0, NULL);
    return l->thread != NULL;
#else
    return pthread_create(&l->thread, NULL, later_main, l) == 0;
#endif
}

static void later_join(later* l) {
#if defined(_WIN32)
    WaitForSingleObject(l->thread, INFINITE);
    CloseHandle(l->thread);
#else
    pthread_join(l->thread, NULL);
#endif
}

/* A virtual board: a modelq-sim of this program's own, or the given port. */
typedef struct sim {
    char port[64];
    long pid; /* 0: not ours */
} sim;

static const char* sim_path;
static const char* given_port;

static int sim_start(sim* s, const char* option, const char* value) {
    memset(s, 0, sizeof *s);
#if defined(_WIN32)
    (void)option;
    (void)value;
    return 0;
#else
    if (sim_path == NULL) return 0;
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {(char*)sim_path, (char*)"--serial", (char*)"C0DE", (char*)option, (char*)value, NULL};
    if (option == NULL) argv[3] = NULL;
    pid_t pid;
    const int spawned = posix_spawn(&pid, sim_path, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return 0;
    }
    s->pid = pid;
    /* Its first line is the port's name. */
    size_t n = 0;
    char c;
    while (n + 1 < sizeof s->port && read(out[0], &c, 1) == 1 && c != '\n') s->port[n++] = c;
    s->port[n] = '\0';
    close(out[0]);
    return n > 0;
#endif
}

static void sim_stop(sim* s) {
#if !defined(_WIN32)
    if (s->pid > 0) {
        kill((pid_t)s->pid, SIGTERM);
        waitpid((pid_t)s->pid, NULL, 0);
    }
#endif
    s->pid = 0;
}

/* The board of a case: on a sim of its own when it can have one, else on the given port. */
typedef struct fixture {
    sim sim;
    modelq_board* board;
    int switches; /* mode switches announced */
    char last_switch[256];
} fixture;

static void on_switch(void* user, const modelq_mode_switch* change) {
    fixture* f = (fixture*)user;
    ++f->switches;
    snprintf(f->last_switch, sizeof f->last_switch, "%s", change->message);
}

static int fixture_open(fixture* f, const char* option, const char* value) {
    memset(f, 0, sizeof *f);
    const char* port = given_port;
    if (sim_path) {
        if (!sim_start(&f->sim, option, value)) return 0;
        port = f->sim.port;
    }
    modelq_options options;
    modelq_options_init(&options);
    options.port = port;
    options.timeout_ms = 1000;
    options.on_mode_switch = on_switch;
    options.user = f;
    return modelq_open(&options, &f->board) == MODELQ_OK;
}

static void fixture_close(fixture* f) {
    modelq_close(f->board);
    f->board = NULL;
    sim_stop(&f->sim);
}

/* ------------------------------------------------------------ cases */

static const char* info_case(fixture* f) {
    modelq_product_info info;
    OK(modelq_read_product_info(f->board, NULL, &info));
    CHECK(strlen(info.type_name) == 4 && strlen(info.serial_number) == 4);
    if (sim_path) CHECK(strcmp(info.serial_number, "C0DE") == 0);
    CHECK(strchr(info.firmware_text, '.') != NULL);
    int32_t mode = -1;
    OK(modelq_read_mode(f->board, NULL, &mode));
    CHECK(mode >= MODELQ_MODE_Initialize && mode <= MODELQ_MODE_BusOff);
    /* The port's name, and a buffer one byte short of it. */
    char port[64], small[2];
    size_t length = 0;
    OK(modelq_port(f->board, port, sizeof port, &length));
    CHECK(length == strlen(port) && length > 1);
    CHECK(modelq_port(f->board, small, sizeof small, &length) == MODELQ_ARGUMENT_ERROR);
    CHECK(small[0] == '\0' && length == strlen(port));
    uint8_t echo[6];
    const uint8_t sent[3] = {1, 2, 0xFF};
    OK(modelq_echo(f->board, NULL, sent, sizeof sent, echo, sizeof echo, &length));
    CHECK(length == 3 && memcmp(echo, sent, 3) == 0);
    return NULL;
}

static const char* config_case(fixture* f) {
    int64_t config[MODELQ_CONFIG_PARAMETER_COUNT];
    OK(modelq_read_config(f->board, NULL, config, MODELQ_CONFIG_PARAMETER_COUNT));
    CHECK(modelq_read_config(f->board, NULL, config, MODELQ_CONFIG_PARAMETER_COUNT - 1) == MODELQ_ARGUMENT_ERROR);
    modelq_parameter_info p;
    OK(modelq_find_parameter_named(MODELQ_CONFIG, "replyperiod", &p));
    CHECK(p.index == MODELQ_CONFIG_PARAMETER_INDEX_ReplyPeriod);

    /* Switch policy: the board goes to Config mode for the setting, announced. */
    OK(modelq_set_mode(f->board, NULL, MODELQ_MODE_Control, NULL));
    int64_t reported = 0, read = 0;
    OK(modelq_write_parameter(f->board, NULL, MODELQ_CONFIG_PARAMETER_INDEX_ReplyPeriod, 20, &reported));
    CHECK(reported == 20 && f->switches == 1 && strstr(f->last_switch, "Config") != NULL);
    OK(modelq_read_parameter_named(f->board, NULL, "ReplyPeriod", &read));
    CHECK(read == 20);

    /* Refused before anything is sent, the setting as it was. */
    static const struct {
        const char* name;
        int64_t value;
    } bad[] = {
        {"ReplyPeriod", 70000},  /* beyond the field */
        {"ControlMethod", 9},    /* no code of its list */
        {"NoSuchParameter", 1},  /* no parameter */
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        CHECK(modelq_write_parameter_named(f->board, NULL, bad[i].name, bad[i].value, NULL) == MODELQ_ARGUMENT_ERROR);
        CHECK(strlen(modelq_last_message()) > 0);
    }
    CHECK(modelq_write_parameter(f->board, NULL, 0x7F, 1, NULL) == MODELQ_ARGUMENT_ERROR);
    OK(modelq_read_parameter(f->board, NULL, MODELQ_CONFIG_PARAMETER_INDEX_ReplyPeriod, &read));
    CHECK(read == 20 && strcmp(modelq_last_message(), "") == 0);

    /* Refuse policy: a setting in Control mode is an argument error naming the mode. */
    OK(modelq_set_mode(f->board, NULL, MODELQ_MODE_Control, NULL));
    OK(modelq_set_mode_policy(f->board, MODELQ_POLICY_REFUSE));
    CHECK(modelq_write_parameter(f->board, NULL, MODELQ_CONFIG_PARAMETER_INDEX_ReplyPeriod, 30, NULL) ==
          MODELQ_ARGUMENT_ERROR);
    CHECK(strstr(modelq_last_message(), "Config") != NULL);
    int32_t mode = -1;
    OK(modelq_read_mode(f->board, NULL, &mode));
    CHECK(mode == MODELQ_MODE_Control);
    CHECK(modelq_set_mode_policy(f->board, 7) == MODELQ_ARGUMENT_ERROR);
    return NULL;
}

static const char* drive_case(fixture* f) {
    modelq_drive_range range;
    OK(modelq_drive_limits(f->board, NULL, &range));
    CHECK(range.method == MODELQ_CONTROL_METHOD_OpenLoop && range.max > 0 && strcmp(range.shown_unit, "%") == 0);
    int32_t applied = 0, answered = 0, sent = -1;
    OK(modelq_drive(f->board, NULL, 300, &applied, &answered));
    CHECK(answered == 1 && applied == 300);
    int64_t output = 0;
    OK(modelq_read_control(f->board, NULL, MODELQ_CONTROL_PARAMETER_INDEX_Output, &output));
    CHECK(output == 300);
    /* Beyond the range: refused, the motor as it was. */
    CHECK(modelq_drive(f->board, NULL, range.max + 1, NULL, NULL) == MODELQ_ARGUMENT_ERROR);
    CHECK(modelq_read_control(f->board, NULL, 0x40, &output) == MODELQ_ARGUMENT_ERROR);
    OK(modelq_read_control(f->board, NULL, MODELQ_CONTROL_PARAMETER_INDEX_Output, &output));
    CHECK(output == 300);
    OK(modelq_stop(f->board, NULL, 1, &sent));
    CHECK(sent == 1);
    /* The stop of closing, with the board left open: sent once the motor was driven. */
    OK(modelq_drive(f->board, NULL, 100, NULL, NULL));
    OK(modelq_stop_if_driven(f->board, NULL, &sent));
    CHECK(sent == 1);
    OK(modelq_keep_motor_running_on_close(f->board, 1));
    OK(modelq_stop_if_driven(f->board, NULL, &sent));
    CHECK(sent == 0);
    OK(modelq_keep_motor_running_on_close(f->board, 0));
    OK(modelq_stop(f->board, NULL, 1, &sent));
    int64_t values[MODELQ_CONTROL_VALUE_COUNT];
    OK(modelq_read_control_values(f->board, NULL, values, MODELQ_CONTROL_VALUE_COUNT));
    CHECK(values[MODELQ_CONTROL_PARAMETER_INDEX_State] == MODELQ_CONTROL_STATE_MotorBrake);
    /* Outside Control mode the motor does not run: nothing sent. */
    OK(modelq_set_mode(f->board, NULL, MODELQ_MODE_Config, NULL));
    OK(modelq_stop(f->board, NULL, 0, &sent));
    CHECK(sent == 0);
    return NULL;
}

static const char* samples_case(fixture* f) {
    modelq_line_load load;
    OK(modelq_start_periodic(f->board, NULL, MODELQ_CONTROL_VALUE_MASK, 10, &load));
    CHECK(load.period_ms == 10 && load.values == MODELQ_CONTROL_VALUE_MASK && load.bytes_per_period > 0);
    uint8_t mask = 0;
    OK(modelq_periodic_values(f->board, &mask));
    CHECK(mask == MODELQ_CONTROL_VALUE_MASK);
    modelq_sample first;
    OK(modelq_wait_sample(f->board, 2000, NULL, &first));
    CHECK(first.present == MODELQ_CONTROL_VALUE_MASK && first.sequence >= 1);
    modelq_sample batch[8];
    size_t count = 0;
    OK(modelq_wait_samples(f->board, 2000, NULL, batch, 8, &count));
    CHECK(count >= 1 && count <= 8 && batch[0].sequence > first.sequence);
    for (size_t i = 1; i < count; ++i) CHECK(batch[i].sequence == batch[i - 1].sequence + 1);
    CHECK(batch[0].time_ns >= first.time_ns);
    OK(modelq_stop_periodic(f->board, NULL));
    modelq_counters counters;
    OK(modelq_counters_of(f->board, &counters));
    CHECK(counters.samples >= 1 + count);
    return NULL;
}

static const char* timeout_case(fixture* f) {
    /* No periodic replies: the wait for a sample runs out. */
    modelq_sample s;
    modelq_error e;
    const double begin = now_ms();
    CHECK(modelq_wait_sample(f->board, 100, NULL, &s) == MODELQ_TIMEOUT);
    CHECK(now_ms() - begin >= 90);
    CHECK(modelq_last_error(&e) == MODELQ_TIMEOUT && e.timeout_ms == 100 && e.request == MODELQ_COMMAND_None);
    size_t count = 99;
    OK(modelq_wait_samples(f->board, 0, NULL, &s, 1, &count));
    CHECK(count == 0);
    return NULL;
}

static const char* silent_case(fixture* f) {
    /* A board that answers nothing: the request's own time-out. */
    const modelq_call call = {150, NULL};
    int32_t mode;
    modelq_error e;
    CHECK(modelq_read_mode(f->board, &call, &mode) == MODELQ_TIMEOUT);
    CHECK(modelq_last_error(&e) == MODELQ_TIMEOUT && e.timeout_ms == 150 && e.request == MODELQ_COMMAND_ModeGet);
    CHECK(e.board_code == -1 && e.port_reason == -1);
    return NULL;
}

static const char* board_error_case(fixture* f) {
    /* A board that answers every frame with an error reply. */
    int32_t mode;
    modelq_error e;
    CHECK(modelq_read_mode(f->board, NULL, &mode) == MODELQ_BOARD_ERROR);
    CHECK(modelq_last_error(&e) == MODELQ_BOARD_ERROR && e.board_code == MODELQ_ERROR_CODE_UsartSum);
    CHECK(e.request == MODELQ_COMMAND_ModeGet && strlen(modelq_last_message()) > 0);
    modelq_code_info code;
    OK(modelq_find_code("ErrorCodeList", e.board_code, &code));
    CHECK(strcmp(code.name, "UsartSum") == 0);
    return NULL;
}

static void request_cancel(void* cancel) { modelq_cancel_request((modelq_cancel*)cancel); }

/* Another thread's failure is its own: this thread's last error stays. */
static void fail_elsewhere(void* code) {
    *(int32_t*)code = modelq_find_code("NoSuchList", 0, &(modelq_code_info){0});
}

#if !defined(_WIN32)
static modelq_board* alarmed;
static void on_alarm(int signal) {
    (void)signal;
    modelq_interrupt(alarmed);
}
#endif

static const char* cancel_case(fixture* f) {
    modelq_cancel* cancel;
    modelq_sample s;
    OK(modelq_cancel_create(&cancel));
    /* Periodic replies far apart: the waits below see none. */
    OK(modelq_start_periodic(f->board, NULL, 1u << MODELQ_CONTROL_PARAMETER_INDEX_State, 30000, NULL));
    /* Requested from another thread while the wait blocks. */
    later l = later_of(request_cancel, cancel, 100);
    CHECK(later_start(&l));
    double begin = now_ms();
    const int32_t waited = modelq_wait_samples(f->board, 5000, cancel, &s, 1, &(size_t){0});
    later_join(&l);
    CHECK(waited == MODELQ_CANCELLED && now_ms() - begin < 2000);
    /* A request with it is cancelled too, until it is reset. */
    const modelq_call call = {-1, cancel};
    int32_t mode;
    CHECK(modelq_read_mode(f->board, &call, &mode) == MODELQ_CANCELLED);
    modelq_cancel_reset(cancel);
    OK(modelq_read_mode(f->board, &call, &mode));
    modelq_cancel_destroy(cancel);

    int32_t other = MODELQ_OK;
    l = later_of(fail_elsewhere, &other, 0);
    OK(modelq_read_mode(f->board, NULL, &mode));
    CHECK(later_start(&l));
    later_join(&l);
    CHECK(other == MODELQ_ARGUMENT_ERROR && modelq_last_error(NULL) == MODELQ_OK);

#if !defined(_WIN32)
    /* The interrupt, from a signal handler. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    CHECK(sigaction(SIGALRM, &action, NULL) == 0);
    alarmed = f->board;
    begin = now_ms();
    alarm(1);
    int32_t interrupted;
    do interrupted = modelq_wait_sample(f->board, 10000, NULL, &s);
    while (interrupted == MODELQ_OK);
    alarm(0);
    alarmed = NULL;
    CHECK(interrupted == MODELQ_CANCELLED && now_ms() - begin < 5000);
    CHECK(modelq_interrupted(f->board) == 1);
    CHECK(modelq_read_mode(f->board, NULL, &mode) == MODELQ_CANCELLED);
    modelq_clear_interrupt(f->board);
    OK(modelq_read_mode(f->board, NULL, &mode));
#else
    modelq_interrupt(f->board);
    CHECK(modelq_wait_sample(f->board, 10000, NULL, &s) == MODELQ_CANCELLED);
    modelq_clear_interrupt(f->board);
    OK(modelq_read_mode(f->board, NULL, &mode));
#endif
    OK(modelq_stop_periodic(f->board, NULL));
    return NULL;
}

#if !defined(_WIN32)
static void kill_sim(void* s) { sim_stop((sim*)s); }
#endif

static const char* hang_up_case(fixture* f) {
#if defined(_WIN32)
    (void)f;
    return NULL;
#else
    /* The far end goes away while the wait blocks. */
    modelq_sample s;
    modelq_error e;
    OK(modelq_start_periodic(f->board, NULL, 1u << MODELQ_CONTROL_PARAMETER_INDEX_State, 1000, NULL));
    later l = later_of(kill_sim, &f->sim, 100);
    CHECK(later_start(&l));
    int32_t status;
    do status = modelq_wait_sample(f->board, 5000, NULL, &s);
    while (status == MODELQ_OK);
    later_join(&l);
    CHECK(status == MODELQ_PORT_ERROR);
    CHECK(modelq_last_error(&e) == MODELQ_PORT_ERROR && e.port_reason == MODELQ_PORT_HUNG_UP);
    CHECK(strcmp(modelq_port_reason_name(e.port_reason), "hung up") == 0);
    CHECK(modelq_connected(f->board) == 0);
    int32_t mode;
    CHECK(modelq_read_mode(f->board, NULL, &mode) == MODELQ_PORT_ERROR);
    return NULL;
#endif
}

/* ------------------------------------------------------------ requests under way */

static QFMT_PARA_DATA_FORMAT plain(int32_t command) {
    QFMT_PARA_DATA_FORMAT r;
    memset(&r, 0, sizeof r);
    r.Command = (uint8_t)command;
    return r;
}

static QFMT_PARA_DATA_FORMAT echo_of(uint8_t a, uint8_t b, uint8_t c) {
    QFMT_PARA_DATA_FORMAT r = plain(MODELQ_COMMAND_Test);
    r.Index = MODELQ_TEST_ITEM_INDEX_EchoData;
    r.Test.EchoCount = 3;
    r.Test.EchoData[0] = a;
    r.Test.EchoData[1] = b;
    r.Test.EchoData[2] = c;
    return r;
}

static int is_echo(const QFMT_PARA_DATA_FORMAT* reply, uint8_t a, uint8_t b, uint8_t c) {
    return reply->Command == (0x80 | MODELQ_COMMAND_Test) && reply->Test.EchoCount == 3 &&
           reply->Test.EchoData[0] == a && reply->Test.EchoData[1] == b && reply->Test.EchoData[2] == c;
}

/* modelq_start of a request made on the spot. */
static int32_t start(modelq_board* board, QFMT_PARA_DATA_FORMAT request, const modelq_call* call,
                     modelq_pending** out) {
    return modelq_start(board, &request, call, out);
}

#define BOARDS 4

/* One thread, requests under way on every board at once (the case's board and,
 * with sims of its own, three more): each reply is its own request's. */
static const char* pending_case(fixture* f) {
    fixture more[BOARDS - 1];
    modelq_board* boards[BOARDS] = {f->board};
    size_t n = 1;
    memset(more, 0, sizeof more);
    const char* why = NULL;
    if (sim_path)
        for (; n < BOARDS; ++n) {
            if (!fixture_open(&more[n - 1], NULL, NULL)) {
                why = "no more boards";
                break;
            }
            boards[n] = more[n - 1].board;
        }
    /* Two requests a board, several rounds, all waited for together. */
    int32_t modes[BOARDS];
    for (size_t b = 0; why == NULL && b < n; ++b)
        if (modelq_read_mode(boards[b], NULL, &modes[b]) != MODELQ_OK) why = "no mode";
    for (uint8_t round = 0; why == NULL && round < 5; ++round) {
        modelq_pending* pending[2 * BOARDS];
        for (size_t b = 0; b < n; ++b) {
            if (start(boards[b], echo_of((uint8_t)b, round, 0xA5), NULL,
                             &pending[2 * b]) != MODELQ_OK ||
                start(boards[b], plain(MODELQ_COMMAND_ModeGet), NULL,
                             &pending[2 * b + 1]) != MODELQ_OK) {
                why = "not started";
                break;
            }
        }
        if (why) break;
        if (modelq_wait_all(pending, 2 * n, NULL) != MODELQ_OK) why = "wait_all failed";
        for (size_t b = 0; b < n; ++b) {
            int32_t ready = 0;
            QFMT_PARA_DATA_FORMAT echo, mode;
            if (why == NULL && (modelq_pending_ready(pending[2 * b], &ready) != MODELQ_OK || ready != 1))
                why = "not ready after wait_all";
            const int32_t took_echo = modelq_pending_take(pending[2 * b], &echo);
            const int32_t took_mode = modelq_pending_take(pending[2 * b + 1], &mode);
            if (why == NULL && (took_echo != MODELQ_OK || !is_echo(&echo, (uint8_t)b, round, 0xA5)))
                why = "an echo not its own";
            if (why == NULL && (took_mode != MODELQ_OK || mode.Command != (0x80 | MODELQ_COMMAND_ModeGet) ||
                                mode.Mode != modes[b]))
                why = "a mode reply wrong";
        }
    }
    /* Taken in the order they come: each index once, with its own reply; NULL entries passed over. */
    modelq_pending* pending[BOARDS + 1] = {NULL};
    for (size_t b = 0; why == NULL && b < n; ++b)
        if (start(boards[b], echo_of(0xEE, (uint8_t)b, 1), NULL, &pending[b + 1]) !=
            MODELQ_OK)
            why = "not started";
    for (size_t left = n; why == NULL && left > 0; --left) {
        size_t i = 99;
        QFMT_PARA_DATA_FORMAT reply;
        if (modelq_wait_any(pending, n + 1, NULL, &i) != MODELQ_OK || i == 0 || i > n || pending[i] == NULL) {
            why = "wait_any gave no request under way";
            break;
        }
        const int32_t took = modelq_pending_take(pending[i], &reply);
        pending[i] = NULL;
        if (took != MODELQ_OK || !is_echo(&reply, 0xEE, (uint8_t)(i - 1), 1)) why = "an echo not its own";
    }
    for (size_t i = 0; i <= n; ++i) modelq_pending_free(pending[i]);
    if (why == NULL) {
        size_t i;
        if (modelq_wait_any(pending, n + 1, NULL, &i) != MODELQ_ARGUMENT_ERROR) why = "wait_any over none";
        else if (modelq_wait_all(pending, n + 1, NULL) != MODELQ_OK) why = "wait_all over none";
    }
    for (size_t b = 1; b < BOARDS; ++b) fixture_close(&more[b - 1]);
    return why;
}

static const char* pending_refused_case(fixture* f) {
    modelq_counters before, after;
    modelq_pending* p = (modelq_pending*)f;
    QFMT_PARA_DATA_FORMAT reply;
    OK(modelq_set_mode(f->board, NULL, MODELQ_MODE_Config, NULL));
    OK(modelq_counters_of(f->board, &before));
    /* Refused before anything is sent: a value no request takes, no request at all. */
    QFMT_PARA_DATA_FORMAT bad = plain(MODELQ_COMMAND_MotorStop);
    bad.MotorStop = 7;
    CHECK(modelq_start(f->board, &bad, NULL, &p) == MODELQ_ARGUMENT_ERROR && p == NULL);
    CHECK(strlen(modelq_last_message()) > 0);
    CHECK(modelq_start(f->board, NULL, NULL, &p) == MODELQ_ARGUMENT_ERROR && p == NULL);
    OK(modelq_counters_of(f->board, &after));
    CHECK(after.frames_sent == before.frames_sent);
    /* The mode policy's refusal (the library may ask the board its mode first). */
    OK(modelq_set_mode_policy(f->board, MODELQ_POLICY_REFUSE));
    CHECK(start(f->board, plain(MODELQ_COMMAND_MotorStop), NULL, &p) == MODELQ_ARGUMENT_ERROR);
    CHECK(p == NULL && strstr(modelq_last_message(), "Control") != NULL);
    OK(modelq_set_mode_policy(f->board, MODELQ_POLICY_SWITCH));
    OK(modelq_counters_of(f->board, &before));

    /* Given up unanswered: its reply comes late, the next request gets its own. */
    OK(start(f->board, echo_of(1, 2, 3), NULL, &p));
    modelq_pending_free(p);
    int32_t mode = -1;
    OK(modelq_read_mode(f->board, NULL, &mode));
    CHECK(mode == MODELQ_MODE_Config);
    OK(modelq_counters_of(f->board, &after));
    CHECK(after.late_replies == before.late_replies + 1);
    CHECK(modelq_pending_take(NULL, &reply) == MODELQ_ARGUMENT_ERROR);
    /* One handle given twice to a wait keeps its request. */
    OK(start(f->board, echo_of(4, 5, 6), NULL, &p));
    modelq_pending* twice[2] = {p, p};
    OK(modelq_wait_all(twice, 2, NULL));
    OK(modelq_pending_take(p, &reply));
    CHECK(is_echo(&reply, 4, 5, 6));

    /* Its board closed before it is taken: a port error, not a wait to the deadline. */
    OK(start(f->board, plain(MODELQ_COMMAND_ModeGet), NULL, &p));
    modelq_close(f->board);
    f->board = NULL;
    modelq_error e;
    const double begin = now_ms();
    CHECK(modelq_pending_take(p, &reply) == MODELQ_PORT_ERROR);
    CHECK(now_ms() - begin < 500);
    CHECK(modelq_last_error(&e) == MODELQ_PORT_ERROR && e.port_reason == MODELQ_PORT_CLOSED);
    return NULL;
}

/* A board that answers nothing: a cancel of the wait leaves the requests under way. */
static const char* pending_cancel_case(fixture* f) {
    modelq_cancel* cancel;
    modelq_pending* pending[2] = {NULL, NULL};
    const modelq_call call = {600, NULL};
    OK(modelq_cancel_create(&cancel));
    OK(start(f->board, plain(MODELQ_COMMAND_ModeGet), &call, &pending[1]));
    later l = later_of(request_cancel, cancel, 100);
    CHECK(later_start(&l));
    const double begin = now_ms();
    const int32_t waited = modelq_wait_all(pending, 2, cancel);
    later_join(&l);
    CHECK(waited == MODELQ_CANCELLED && now_ms() - begin < 500);
    size_t index = 99;
    CHECK(modelq_wait_any(pending, 2, cancel, &index) == MODELQ_CANCELLED && index == 99);
    modelq_cancel_destroy(cancel);
    int32_t ready = 1;
    OK(modelq_pending_ready(pending[1], &ready));
    CHECK(ready == 0);
    /* Its own deadline still holds. */
    QFMT_PARA_DATA_FORMAT reply;
    modelq_error e;
    CHECK(modelq_pending_take(pending[1], &reply) == MODELQ_TIMEOUT);
    CHECK(now_ms() - begin >= 550);
    CHECK(modelq_last_error(&e) == MODELQ_TIMEOUT && e.timeout_ms == 600 && e.request == MODELQ_COMMAND_ModeGet);
    return NULL;
}

/* No board: opening, the tables and the formatter. */
static const char* open_case(fixture* f) {
    (void)f;
    modelq_options options;
    modelq_board* board = (modelq_board*)&options;
    modelq_error e;
    modelq_options_init(&options);
    CHECK(options.baud_rate == 115200 && options.timeout_ms == 500 && options.mode_policy == MODELQ_POLICY_SWITCH);
    CHECK(modelq_open(&options, &board) == MODELQ_ARGUMENT_ERROR && board == NULL);
#if defined(_WIN32)
    options.port = "COM99";
#else
    options.port = "pts/999";
#endif
    CHECK(modelq_open(&options, &board) == MODELQ_PORT_ERROR && board == NULL);
    CHECK(modelq_last_error(&e) == MODELQ_PORT_ERROR && e.port_reason == MODELQ_PORT_MISSING);
    options.bridge = "1234";
    CHECK(modelq_open(&options, &board) == MODELQ_ARGUMENT_ERROR);
    CHECK(modelq_open(NULL, &board) == MODELQ_ARGUMENT_ERROR);
    CHECK(modelq_read_mode(NULL, NULL, &(int32_t){0}) == MODELQ_ARGUMENT_ERROR);
    char** names;
    size_t count;
    OK(modelq_port_names(&names, &count));
    for (size_t i = 0; i < count; ++i) CHECK(names[i][0] != '\0');
    modelq_free(names);
    modelq_port_info* ports;
    OK(modelq_ports(&ports, &count));
    for (size_t i = 0; i < count; ++i) CHECK(ports[i].name[0] != '\0' && ports[i].bridge != NULL);
    modelq_free(ports);
    /* Without the bridges' driver (Windows without it): a port error, nothing handed back. */
    modelq_bridge_info* bridges;
    const int32_t listed = modelq_bridges(&bridges, &count);
    CHECK(listed == MODELQ_OK || (listed == MODELQ_PORT_ERROR && bridges == NULL && count == 0));
    modelq_free(bridges);
    return NULL;
}

static const char* tables_case(fixture* f) {
    (void)f;
    modelq_code_info code;
    OK(modelq_find_code("ModeCodeList", MODELQ_MODE_Control, &code));
    CHECK(strcmp(code.name, "Control") == 0 && strcmp(code.japanese, "制御モード") == 0);
    OK(modelq_find_code_named("ModeCodeList", "control", &code));
    CHECK(code.code == MODELQ_MODE_Control);
    CHECK(modelq_find_code("ModeCodeList", 0x7E, &code) == MODELQ_ARGUMENT_ERROR);
    CHECK(modelq_code_count("NoSuchList") == 0 && modelq_code_list_name(modelq_code_list_count()) == NULL);
    /* Every list, every code: what modelq_code_at gives, modelq_find_code finds. */
    size_t lists = modelq_code_list_count(), codes = 0;
    for (size_t i = 0; i < lists; ++i) {
        const char* list = modelq_code_list_name(i);
        for (size_t j = 0; j < modelq_code_count(list); ++j, ++codes) {
            modelq_code_info at, found;
            OK(modelq_code_at(list, j, &at));
            OK(modelq_find_code(list, at.code, &found));
            CHECK(strcmp(at.name, found.name) == 0 && at.english[0] != '\0');
        }
    }
    CHECK(lists > 10 && codes > 50);
    CHECK(modelq_parameter_count(MODELQ_CONFIG) == MODELQ_CONFIG_PARAMETER_COUNT);
    CHECK(modelq_parameter_count(MODELQ_CONTROL) == MODELQ_CONTROL_VALUE_COUNT);
    modelq_parameter_info p;
    OK(modelq_find_parameter(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_ControlMethod, &p));
    CHECK(strcmp(p.code_list, "ControlMethodCodeList") == 0 && p.width == 1);
    OK(modelq_find_parameter(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, &p));
    CHECK(strcmp(p.raw_unit, "Hz") == 0 && strcmp(p.shown_unit, "kHz") == 0 && p.code_list[0] == '\0');
    double value = 0;
    OK(modelq_in_units(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, 20000, NULL, &value));
    CHECK(value > 19.999 && value < 20.001);
    CHECK(modelq_in_units(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_ControlMethod, 0, NULL, &value) ==
          MODELQ_ARGUMENT_ERROR);

    /* The formatter's texts, in both languages. */
    static const struct {
        int32_t group, index;
        int64_t raw;
        int32_t language;
        const char* text;
    } values[] = {
        {MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, 20000, MODELQ_ENGLISH, "20.000 kHz"},
        {MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_ControlMethod, 0, MODELQ_ENGLISH, "Open loop"},
        {MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_ControlMethod, 0, MODELQ_JAPANESE, "オープンループ"},
        {MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_ControlMethod, 9, MODELQ_ENGLISH, "unknown code 9"},
        {MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Timeout, 0, MODELQ_JAPANESE, "制限なし"},
        {MODELQ_CONTROL, MODELQ_CONTROL_PARAMETER_INDEX_Output, 300, MODELQ_ENGLISH, "30.0 %"},
    };
    char text[64];
    size_t length;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        OK(modelq_format_value(values[i].group, values[i].index, values[i].raw, values[i].language, NULL, text,
                               sizeof text, &length));
        CHECK(strcmp(text, values[i].text) == 0 && length == strlen(values[i].text));
    }
    /* Too small a buffer: an argument error, the length it needs, an empty text. */
    CHECK(modelq_format_value(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, 20000, MODELQ_ENGLISH, NULL, text,
                              10, &length) == MODELQ_ARGUMENT_ERROR);
    CHECK(length == 10 && text[0] == '\0');
    CHECK(modelq_format_value(MODELQ_CONFIG, 0x7F, 0, MODELQ_ENGLISH, NULL, text, sizeof text, NULL) ==
          MODELQ_ARGUMENT_ERROR);
    CHECK(modelq_format_value(MODELQ_CONFIG, 0, 0, 5, NULL, text, sizeof text, NULL) == MODELQ_ARGUMENT_ERROR);
    OK(modelq_format_code("ModeCodeList", MODELQ_MODE_Config, MODELQ_JAPANESE, text, sizeof text, NULL));
    CHECK(strcmp(text, "設定モード") == 0);
    OK(modelq_format_drive(MODELQ_CONTROL_METHOD_Velocity, 500, text, sizeof text, NULL));
    CHECK(strcmp(text, "500 rpm") == 0);
    OK(modelq_format_unit(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, MODELQ_ENGLISH, text, sizeof text,
                          NULL));
    CHECK(strcmp(text, "Hz, shown in kHz") == 0);
    modelq_drive_range range;
    OK(modelq_drive_range_of(MODELQ_CONTROL_METHOD_Velocity, &range));
    CHECK(range.min == -3000 && range.max == 3000 && strcmp(range.raw_unit, "rpm") == 0);
    CHECK(modelq_drive_range_of(0x55, &range) == MODELQ_ARGUMENT_ERROR);
    return NULL;
}

/* What a case needs: no board, a board, or a board of its own kind (a sim started with an option). */
enum need { NO_BOARD, BOARD, OWN_SIM };

static const struct {
    const char* name;
    enum need need;
    const char* option; /* of its modelq-sim */
    const char* value;
    const char* (*run)(fixture*);
} cases[] = {
    {"open", NO_BOARD, NULL, NULL, open_case},
    {"tables", NO_BOARD, NULL, NULL, tables_case},
    {"info", BOARD, NULL, NULL, info_case},
    {"config", BOARD, NULL, NULL, config_case},
    {"drive and stop", BOARD, NULL, NULL, drive_case},
    {"samples", BOARD, NULL, NULL, samples_case},
    {"time-out", BOARD, NULL, NULL, timeout_case},
    {"cancel", BOARD, NULL, NULL, cancel_case},
    {"requests under way on several boards", BOARD, NULL, NULL, pending_case},
    {"requests under way refused, given up, their board closed", BOARD, NULL, NULL, pending_refused_case},
    {"requests under way, the wait cancelled", OWN_SIM, "--silent", NULL, pending_cancel_case},
    {"silent board", OWN_SIM, "--silent", NULL, silent_case},
    {"board error", OWN_SIM, "--error", "0x26", board_error_case},
    {"hang-up", OWN_SIM, NULL, NULL, hang_up_case},
};

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--sim") == 0) {
        sim_path = argv[2];
    } else if (argc == 3 && strcmp(argv[1], "--port") == 0) {
        given_port = argv[2];
    } else {
        fprintf(stderr, "usage: %s --sim PATH | --port NAME\n", argv[0]);
        return 2;
    }
    int failed = 0, ran = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].need == OWN_SIM && sim_path == NULL) {
            printf("skip  %s (needs a modelq-sim of its own)\n", cases[i].name);
            continue;
        }
        fixture f;
        memset(&f, 0, sizeof f);
        if (cases[i].need != NO_BOARD && !fixture_open(&f, cases[i].option, cases[i].value)) {
            printf("FAIL  %s: no board (%s)\n", cases[i].name, modelq_last_message());
            sim_stop(&f.sim);
            ++failed;
            continue;
        }
        const char* why = cases[i].run(&f);
        fixture_close(&f);
        ++ran;
        if (why) {
            printf("FAIL  %s: %s\n", cases[i].name, why);
            ++failed;
        } else {
            printf("ok    %s\n", cases[i].name);
        }
    }
    printf("%d of %d cases passed\n", ran - failed, ran);
    return failed ? 1 : 0;
}
