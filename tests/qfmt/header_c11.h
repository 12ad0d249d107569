/* Entry points of the C11 compile check, callable from the C++ tests. */
#ifndef QFMT_HEADER_C11_H
#define QFMT_HEADER_C11_H

#include <stddef.h>
#include <stdint.h>

#define QFMT_C11_LAYOUT_COUNT 10

#ifdef __cplusplus
extern "C" {
#endif

void qfmt_c11_layout(size_t out[QFMT_C11_LAYOUT_COUNT]);
int qfmt_c11_frame(uint8_t out[12], uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif
