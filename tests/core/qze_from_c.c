/* The interface header compiled as C: the records keep their layout and the
 * entries link and answer without a machine. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "core/qze.h"

/* A failed check prints its place and returns 1 from the calling function at once, so the macro
   only fits functions that can return an int; the do-while makes it a single statement, even under
   an unbraced if. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void) {
    QzeHandle* h = qze_create();
    /* Starts at 1 so that n == 0 further down proves qze_take_output stored a length. */
    size_t n = 1;
    qze_trace_row row;
    CHECK(sizeof(qze_regs816) == 18);
    CHECK(sizeof(qze_trace_row) == 24 && offsetof(qze_trace_row, flags) == 16);
    CHECK(sizeof(qze_trace_row_long) == 24 && offsetof(qze_trace_row_long, bank) == 14);
    CHECK(strcmp(qze_version(), "0.7.0") == 0);
    CHECK(h != NULL);
    CHECK(!qze_is_open(h));
    /* The failed open leaves the handle usable: the calls after it fetch its message and answer
       with nothing. */
    CHECK(!qze_open(h, "/nonexistent/x.machine", NULL, NULL));
    CHECK(qze_error(h)[0] != '\0');
    CHECK(qze_run(h, 100) == 0);
    CHECK(strcmp(qze_take_output(h, &n), "") == 0 && n == 0);
    CHECK(qze_trace_rows(h, &row, 1) == 0);
    qze_destroy(h);
    puts("1 passed, 0 failed");
    return 0;
}
