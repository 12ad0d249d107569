/* The C baseline of `modelq --port PORT info`: the same six requests
 * (ProductGet 0 to 3, ModeGet, ErrorGet) over libqacs, each reply waited
 * for, and a line printed of each.
 *
 *     startup_info PORT */
#include <stdint.h>
#include <stdio.h>

#include <qacs.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QacsInitPort();
    int32_t port = -1;
    if (QacsOpen(argv[1], 115200, &port) != QACS_None) return 1;
    static const uint8_t asks[][2] = {{0x03, 0}, {0x03, 1}, {0x03, 2}, {0x03, 3}, {0x06, 0}, {0x05, 0}};
    QACS_PARA_FORMAT rx;
    QacsInitFormat(&rx);
    for (unsigned i = 0; i < sizeof asks / sizeof asks[0]; ++i) {
        QACS_PARA_FORMAT tx;
        QacsInitFormat(&tx);
        tx.CommFormat.ID = (uint8_t)(i + 1);
        tx.DataFormat.Command = asks[i][0];
        tx.DataFormat.Index = asks[i][1];
        if (QacsWrite(port, &tx) != QACS_None) return 1;
        do {
            if (QacsWaitRead(port, &rx, 1000) != QACS_None || rx.CommFormat.State != 0) return 1;
        } while (rx.CommFormat.ID != tx.CommFormat.ID);
        printf("reply %u: command 0x%02X index %u\n", i + 1, rx.DataFormat.Command, rx.DataFormat.Index);
    }
    QacsClose(port);
    return 0;
}
