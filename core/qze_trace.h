/* The two trace row layouts of the flat interface, 24 bytes each, host byte
   order. The interface fills only the named fields; the reserved bytes are the
   caller's. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct qze_trace_row {
    uint64_t cycle;
    uint32_t physical;
    uint16_t cpu;
    uint8_t data;
    uint8_t module;
    uint8_t flags;
    uint8_t reserved[7];
} qze_trace_row;

typedef struct qze_trace_row_long {
    uint64_t cycle;
    uint32_t physical;
    uint16_t cpu;
    uint8_t bank;
    uint8_t data;
    uint8_t module;
    uint8_t flags;
    uint8_t reserved[6];
} qze_trace_row_long;

#ifdef __cplusplus
static_assert(sizeof(qze_trace_row) == 24 && offsetof(qze_trace_row, flags) == 16);
static_assert(sizeof(qze_trace_row_long) == 24 && offsetof(qze_trace_row_long, bank) == 14 &&
              offsetof(qze_trace_row_long, flags) == 17);
#endif
