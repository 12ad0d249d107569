/* Built with the flags of `pkg-config --cflags --libs qfmt`. */
#include <qfmt.h>

#include <stdio.h>

int main(void) {
    QFMT_PARA_DATA_FORMAT record;
    uint8_t out[8];
    uint32_t length = 0;
    QfmtInitDataFormat(&record);
    record.Command = 0x12;
    record.Index = 0x20;
    if (QfmtDataFormatToBytes(record, &length, out) != 0 || length != 4 || out[2] != 0x20 || out[3] != 0x4E) {
        puts("payload codec: wrong payload");
        return 1;
    }
    puts("ok");
    return 0;
}
