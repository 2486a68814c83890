; COM1, the serial card's first UART: the machine's terminal, polled.

.include "firmware.inc"

.segment "CODE"

.include "../../common/serial.inc"
