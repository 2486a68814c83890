; The cold start's greeting: our splash image on the video module and our
; boot sound on the sound module, both kept in the flash's asset banks and
; handed to the modules as objects. Both play on their own while the start
; goes on.

.include "firmware.inc"

; The label file names these too.
.export splash, bootsound

SPLASH_ID       = 4             ; the splash image's object in the video module
BOOT_SOUND_ID   = 1             ; the boot sound's object in the sound module
DMA_BLOCK_OUT   = $06           ; DMA mode: block transfer, memory to device
DMA_FROM_FLASH  = 2             ; DMA space: the processor card's flash
DMA_WORDS       = $10           ; request source: 16-bit transfers
DMA_GO          = $03           ; control: enabled, started by software
DMA_ON          = $71           ; global control: on, bursts without limit
DMA_OFF         = $70
DMA_WAIT_MS     = 50

.segment "SPLASH": far
; Our own picture, drawn by the build with machines/splash/make_splash.py.
splash: .incbin "splash.qzes"
splash_end:

.segment "BOOTSOUND": far
; Our own boot sound, written by the build with
; machines/bootsound/make_bootsound.py.
bootsound:
        .incbin "bootsound.qzbs"
bootsound_end:

SPLASH_SIZE     = splash_end - splash
BOOTSOUND_SIZE  = bootsound_end - bootsound

.segment "CODE"

; The splash plays for five seconds over the text screen, which is drawn
; underneath meanwhile and shows when it ends.
.proc splash_start
        bit screen_on
        bpl @done
        jsr set_video_pointer
        ldx #SPLASH_ID
        ldy #SPLASH_SIZE + 1
        jsr make_object
        bcs @done
        lda #^splash
        ldx #.loword(splash)
        ldy #(SPLASH_SIZE + 1) & $FFFE
        jsr copy_from
        A16
        lda #SPLASH_ID
        sta VIDEO + VM_SPLASH_IMAGE
        A8
        lda #1
        sta VIDEO + VM_SPLASH
@done:  rts
.endproc

; The boot sound goes to the sound module as an object, its bytes moved by
; DMA channel 1 (which listens to the sound module) straight from the
; flash, a word at a time; then the module plays it. Without a sound module
; or a DMA card the start stays quiet.
.proc sound_boot
        lda devices
        and #DEV_SOUND | DEV_DMA
        cmp #DEV_SOUND | DEV_DMA
        jne @done
        ldx #.loword(SOUND)
        stx mod
        lda #^SOUND
        sta mod + 2
        jsr dp_reset
        bcc @ready
        rts
@ready: ldy #DP_CONTROL          ; its DMA on: it asks for transfers only then
        .assert BOOTSOUND_SIZE < $10000, error, "one DMA count moves the boot sound"
        lda #1
        sta [mod],y
        ldx #BOOT_SOUND_ID
        stx payload
        ldx #.loword(BOOTSOUND_SIZE)
        stx payload + 2
        ldx #.hiword(BOOTSOUND_SIZE)
        stx payload + 4
        ldy #6
        lda #SM_LOAD_BOOT
        jsr dp_call
        bcc @load
        rts
@load:
        ; The image, from its offset in the flash (the asset banks show
        ; flash offsets $010000 up at $FC0000).
        A16
        lda #.loword(bootsound)
        sta DMA1_SOURCE
        lda #BOOTSOUND_SIZE
        sta DMA1_COUNT
        A8
        lda #^bootsound - $FC + 1
        sta DMA1_SOURCE + 2
        lda #DMA_FROM_FLASH
        sta DMA1_SOURCE_SPACE
        lda #DMA_BLOCK_OUT
        sta DMA1_MODE
        lda #9 | DMA_WORDS      ; the sound module
        sta DMA1_REQUEST
        lda #DMA_ON
        sta DMA_GLOBAL
        lda #DMA_GO
        sta DMA1_CONTROL
        jsr timer_start
@wait:  lda DMA1_CONTROL        ; cleared at the end of the count
        beq @moved
        ldx #DMA_WAIT_MS
        jsr timer_over
        bcc @wait
@moved: lda #DMA_OFF
        sta DMA_GLOBAL
        ldx #BOOT_SOUND_ID
        stx payload
        ldy #2
        lda #SM_PLAY_BOOT
        jsr dp_call
@done:  rts
.endproc
