/* The emulation core's flat interface. C-compatible: a front end includes
 * this header and links the core library, nothing else.
 *
 * Every entry but qze_version and qze_create takes a handle first, never
 * throws, and answers a neutral value (false, 0, -1, null or "") for a null
 * handle or a handle with no machine open. Entries that can fail leave the
 * reason in qze_error. Returned pointers stay valid until the next call that
 * refills the same buffer; pointers into the machine until it is rebuilt. */
#ifndef QZE_H
#define QZE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzeHandle QzeHandle;

#pragma pack(push, 1)
/* W65C816S registers, 18 bytes, little-endian. */
typedef struct qze_regs816 {
    uint32_t pc; /* PBR << 16 | PC */
    uint16_t c;
    uint16_t x;
    uint16_t y;
    uint16_t s;
    uint16_t d;
    uint8_t dbr;
    uint8_t pbr;
    uint8_t p;
    uint8_t e;
} qze_regs816;
#pragma pack(pop)

/* One recorded bus cycle, 24 bytes; flags: bit 0 write, 1 sync, 2 vector
 * pull, 3 bus request, 4 external master, 4+5 bus granted or released. */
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

/* Lifecycle and errors. */
const char* qze_version(void);
QzeHandle* qze_create(void);
void qze_destroy(QzeHandle* h);
bool qze_open(QzeHandle* h, const char* description, const char* rom, const char* labels);
bool qze_is_open(QzeHandle* h);
const char* qze_error(QzeHandle* h);
bool qze_power_on(QzeHandle* h);
bool qze_set_apple_roms(QzeHandle* h, const char* rom, const char* chars, const char* boot_prom,
                        const char* seq_prom);
void qze_reset(QzeHandle* h);

/* Running. Stop reasons: 0 budget spent, 1 halted by the console card,
 * 2 processor stopped. Speeds: 0xFFFFFFFF native, 0 max, else Hz. */
int qze_run(QzeHandle* h, uint64_t cycles);
uint64_t qze_last_run_cycles(QzeHandle* h);
void qze_set_cpu_hz(QzeHandle* h, uint32_t hz);
uint64_t qze_native_hz(QzeHandle* h);
uint32_t qze_forced_cpu_hz(QzeHandle* h);
uint32_t qze_speeds(QzeHandle* h, uint32_t* out, uint32_t n);
uint64_t qze_cycles(QzeHandle* h);
bool qze_is_halted(QzeHandle* h);
bool qze_is_stopped(QzeHandle* h);
bool qze_poll_irq(QzeHandle* h);
void qze_type_text(QzeHandle* h, const char* bytes, size_t length);
const char* qze_take_output(QzeHandle* h, size_t* length);

/* Inspection. */
uint64_t qze_get_regs(QzeHandle* h);
qze_regs816 qze_get_regs816(QzeHandle* h);
const char* qze_cpu_type(QzeHandle* h);
uint8_t qze_peek(QzeHandle* h, uint16_t address);
uint8_t qze_peek_long(QzeHandle* h, uint32_t address);
uint8_t qze_peek_physical(QzeHandle* h, uint32_t address);
uint32_t qze_physical_address(QzeHandle* h, uint16_t address);
uint8_t qze_peek_io(QzeHandle* h, uint16_t offset);
int qze_parse_address(QzeHandle* h, const char* text);
int qze_parse_address_long(QzeHandle* h, const char* text);
int qze_disassemble(QzeHandle* h, uint16_t address, char* buffer, size_t size);
int qze_disassemble_long(QzeHandle* h, uint32_t address, bool m, bool x, char* buffer, size_t size);
const char* qze_label_at(QzeHandle* h, uint16_t address);
const char* qze_label_at_long(QzeHandle* h, uint32_t address);
void qze_set_trace(QzeHandle* h, bool on, uint32_t rows);
uint32_t qze_trace_rows(QzeHandle* h, qze_trace_row* out, uint32_t n);
uint32_t qze_trace_rows_long(QzeHandle* h, qze_trace_row_long* out, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif /* QZE_H */
