/* Built with the flags of `pkg-config --cflags --libs modelqc`. */
#include <modelq/modelq.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char text[32];
    modelq_options options;
    modelq_board* board;
    if (modelq_format_value(MODELQ_CONFIG, MODELQ_CONFIG_PARAMETER_INDEX_Frequency, 20000, MODELQ_ENGLISH, NULL, text,
                            sizeof text, NULL) != MODELQ_OK ||
        strcmp(text, "20.000 kHz") != 0) {
        puts("C interface: wrong text");
        return 1;
    }
    modelq_options_init(&options);
    /* The options as initialised name no port, so opening must end in an argument error. No board
       comes of it, so there is nothing to close, and a zero exit status means both checks passed. */
    if (modelq_open(&options, &board) != MODELQ_ARGUMENT_ERROR) {
        puts("C interface: a board without a port");
        return 1;
    }
    puts("ok");
    return 0;
}
