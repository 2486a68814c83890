; The sound card's boot sound, asked for at a cold start.

.include "bios.inc"

.segment "CODE"

; Without a sound card there is nothing to do. Its firmware takes commands
; once it is ready; it gets 100 ms, and a card that is not ready by then
; starts without a sound rather than holding up the machine.
.proc sound_boot
        lda cards
        and #CARD_SOUND
        beq @done
        ldy #100
@wait:  lda SOUND_STATUS
        and #SOUND_READY
        bne @ready
        lda #1
        jsr delay_ms
        dey
        bne @wait
        rts
@ready: lda #SOUND_BOOT         ; a frame: type, payload length, tag
        sta SOUND_COMMAND
        stz SOUND_COMMAND
        stz SOUND_COMMAND
@done:  rts
.endproc
