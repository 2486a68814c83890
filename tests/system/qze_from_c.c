/* The interface header compiled as C: the records keep their layout and the
 * entries link and answer without a machine. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "system/qze.h"

/* Returns 1 from the function it stands in, so the first failure ends the program with a failing
   exit status. The do/while (0) makes it one statement, usable after an if without braces. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void) {
    QzeHandle* h = qze_create();
    /* Starts at 1 so that the later n == 0 proves the call wrote it. The other output variables
       below start nonzero for the same reason. */
    size_t n = 1;
    qze_trace_row row;
    /* Sizes and offsets are written as plain numbers: a field added, moved or resized in the
       header fails here, before a caller built against the old layout reads wrong bytes. */
    CHECK(sizeof(qze_regs816) == 18);
    CHECK(sizeof(qze_trace_row) == 24 && offsetof(qze_trace_row, flags) == 16);
    CHECK(sizeof(qze_trace_row_long) == 24 && offsetof(qze_trace_row_long, bank) == 14);
    /* Must be changed together with the library's version. */
    CHECK(strcmp(qze_version(), "0.7.0") == 0);
    CHECK(h != NULL);
    CHECK(!qze_is_open(h));
    /* The open has to fail, as the rest of the program relies on a handle that holds no machine. */
    CHECK(!qze_open(h, "/nonexistent/x.machine", NULL, NULL));
    CHECK(qze_error(h)[0] != '\0');
    CHECK(qze_run(h, 100) == 0);
    CHECK(strcmp(qze_take_output(h, &n), "") == 0 && n == 0);
    {
        uint64_t num = 7, den = 7;
        /* Without a machine the rate is 0/1 and not 0/0, so a caller may divide by the
           denominator. */
        CHECK(!qze_native_rate(h, &num, &den) && num == 0 && den == 1);
        CHECK(qze_input_pending(h) == 0 && qze_input_wait(h) == -1);
    }
    CHECK(qze_trace_rows(h, &row, 1) == 0);

    /* The device records keep their layout in C too. */
    CHECK(sizeof(qze_sid_card_record) == 40 && offsetof(qze_sid_card_record, cycles) == 16 &&
          offsetof(qze_sid_card_record, raster_line) == 34);
    /* voice_map is a pointer at offset 24 and queued_total follows at 32, which leaves it the 8
       bytes of a 64-bit pointer. */
    CHECK(sizeof(qze_sound_status_record) == 40 && offsetof(qze_sound_status_record, store_free) == 8 &&
          offsetof(qze_sound_status_record, voice_map) == 24 &&
          offsetof(qze_sound_status_record, queued_total) == 32);
    CHECK(sizeof(qze_tune_record) == 56 && offsetof(qze_tune_record, notes) == 32 &&
          offsetof(qze_tune_record, songs) == 40 && offsetof(qze_tune_record, sid8580) == 50);

    /* The device entries link and answer their neutral values without a machine. */
    {
        float lamps[37];
        uint8_t bytes[64];
        uint8_t absolute = 9;
        uint16_t max_x = 9, max_y = 9;
        size_t length = 7;
        qze_sid_card_record sid = qze_sid_card_status(h);
        qze_sound_status_record sound = qze_sound_status(h);
        qze_tune_record tune = qze_tune_info(h);
        /* 0 means no machine; a machine without the card answers 255, as the device tests check. */
        CHECK(!qze_has_console_card(h) && qze_peek_console_reg(h, 12) == 0);
        /* No lamps are reported here, while a machine without a panel still reports 32 and 37 dark
           ones. */
        CHECK(qze_panel_lamps(h, lamps) == 0 && qze_panel_lamps_wide(h, lamps) == 0);
        CHECK(!qze_has_video(h) && qze_frame_pixels(h) == NULL && qze_peek_vram(h, 0) == 255);
        CHECK(qze_usb_leds(h) == -1 && !qze_usb_mouse_box(h, &absolute, &max_x, &max_y));
        CHECK(absolute == 0 && max_x == 0 && max_y == 0);
        CHECK(!qze_has_sticks(h) && qze_get_stick(h, 1) == 0);
        CHECK(!qze_insert_sd(h, bytes, sizeof bytes, "x") && qze_sd_info(h) == -1 && qze_sd_status(h) == -1);
        CHECK(qze_export_sd(h, &length) == NULL && length == 0);
        CHECK(!qze_insert_disk(h, 1, bytes, sizeof bytes, "x") && qze_disk_info(h, 0) == -1);
        /* Set again because the export above has just made it 0, which would hide a call that
           leaves it alone. */
        length = 7;
        CHECK(qze_export_disk(h, 0, "woz", &length) == NULL && length == 0);
        /* The lamp array doubles as the sample buffer; its 37 floats are more than the 8 that the
           device tests provide for the same count of 4. */
        CHECK(qze_disk2_status(h) == -1 && qze_take_samples(h, lamps, 4) == 0);
        CHECK(sid.valid == 0 && sound.valid == 0 && sound.voice_map == NULL && tune.valid == 0);
        CHECK(qze_sid_voice(h, 0, 0) == -1 && qze_sid_registers(h, bytes) == 0);
        CHECK(!qze_load_tune(h, bytes, sizeof bytes, 0) && !qze_select_song(h, 1));
        /* These return nothing, so the check is only that they link and come back without a
           machine. */
        qze_set_rtc(h, 0.0);
        qze_sync_rtc(h, 0.0);
        CHECK(qze_backplane_status(h, bytes) == 0 && qze_timebase_status(h, bytes) == 0);
        CHECK(qze_pool_status(h, bytes) == 0 && !qze_is_apple_mode(h) && qze_apple_switches(h) == -1);
        CHECK(qze_apple_rom_room(h) == 0);
    }
    qze_destroy(h);
    puts("1 passed, 0 failed");
    return 0;
}
