/* Compiled as strict C11: the header's records and declarations must be
 * usable from C, with the same layout as seen from C++. */
#include "qfmt.h"

#include <stddef.h>

#include "header_c11.h"

void qfmt_c11_layout(size_t out[QFMT_C11_LAYOUT_COUNT]) {
    out[0] = sizeof(QFMT_PARA_COMM_FORMAT);
    out[1] = offsetof(QFMT_PARA_COMM_FORMAT, Data);
    out[2] = offsetof(QFMT_PARA_COMM_FORMAT, Sum);
    out[3] = sizeof(QFMT_PARA_DATA_FORMAT);
    out[4] = offsetof(QFMT_PARA_DATA_FORMAT, Test);
    out[5] = offsetof(QFMT_PARA_DATA_FORMAT, Product);
    out[6] = offsetof(QFMT_PARA_DATA_FORMAT, Config);
    out[7] = offsetof(QFMT_PARA_DATA_FORMAT, Control);
    out[8] = offsetof(QFMT_PARA_CONFIG_PARAM, ReplyPeriod);
    out[9] = offsetof(QFMT_PARA_CONTROL_PARAM, Relative);
}

int qfmt_c11_frame(uint8_t out[QFMT_MAX_FRAME], uint32_t* length) {
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    frame.ID = 0x01;
    frame.Length = 1;
    frame.Data[0] = 0x05;
    return (int)QfmtCreateCommBytes(&frame, length, out);
}
