/* The dashboard benchmark's baseline: a plain C reader of the stream that the
 * server reads, the periodic replies of all six control values, through the
 * port library and nothing else. It starts them, counts the frames that come
 * for the given time, stops them and prints the count.
 *
 *     stream_receiver PORT SECONDS
 *
 * The board must be in Control mode, where it sends periodic replies. */
#include <qacs.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/* ReplyStart of control value `index`, 1 to start and 0 to stop. */
static int32_t ReplyStart(int32_t port, uint8_t index, uint8_t start) {
    QACS_PARA_FORMAT request;
    QacsInitFormat(&request);
    request.CommFormat.ID = 0x01;
    request.DataFormat.Command = 0x23;
    request.DataFormat.Index = index;
    request.DataFormat.ReplyStart = start;
    return QacsWrite(port, &request);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: stream_receiver PORT SECONDS\n");
        return 2;
    }
    const double seconds = atof(argv[2]);
    int32_t port = -1;
    QacsInitPort();
    if (QacsOpen(argv[1], 115200, &port) != QACS_None) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    for (uint8_t i = 0; i < 6; ++i) ReplyStart(port, i, 1);
    QACS_PARA_FORMAT frame;
    QacsInitFormat(&frame);
    unsigned long frames = 0;
    const double end = Now() + seconds;
    for (double now = Now(); now < end; now = Now()) {
        const int32_t rc = QacsWaitRead(port, &frame, (uint32_t)((end - now) * 1000) + 1);
        if (rc != QACS_None) break;
        if (frame.CommFormat.State == QFMT_STATE_COMPLETE && (frame.DataFormat.Command & 0x80)) ++frames;
    }
    for (uint8_t i = 0; i < 6; ++i) ReplyStart(port, i, 0);
    QacsClose(port);
    printf("%lu\n", frames);
    return 0;
}
