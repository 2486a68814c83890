# The QZ-2 kit's QZDOS card, made at build time from our own QZDOS.SYS,
# HELLO.PRG and README.TXT: a 16 MiB FAT16 SD card image, its gzip and the
# card's description "qz2-card.json" with both digests, staged beside the
# kit's description. Two builds make the same bytes (a test checks).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QZE_MKFS_FAT mkfs.fat PATHS /sbin /usr/sbin REQUIRED)
find_program(QZE_FSCK_FAT fsck.fat PATHS /sbin /usr/sbin REQUIRED)
find_program(QZE_MCOPY mcopy REQUIRED)
find_program(QZE_GZIP gzip REQUIRED)

# Where the application looks for published cards; the card's url lies
# under it. The default never resolves: no asset server.
set(QZE_ASSET_ROOT "https://qze-assets.invalid" CACHE STRING "Root of the asset server the QZDOS card is published on")
# QZDOS's own version, and the card's: it adds the number that
# machines/0.12/card/card.number gives the QZDOS.SYS it holds (0.1.N).
set(QZE_QZDOS_VERSION 0.1)
set(QZE_CARD_NUMBER_FILE ${CMAKE_SOURCE_DIR}/machines/0.12/card/card.number)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QZE_CARD_NUMBER_FILE})
file(STRINGS ${QZE_CARD_NUMBER_FILE} QZE_CARD_NUMBER_LINE REGEX "^[0-9]")
if(NOT QZE_CARD_NUMBER_LINE MATCHES "^([1-9][0-9]*) ([0-9a-f]+)$")
  message(FATAL_ERROR "${QZE_CARD_NUMBER_FILE}: want a line of the card's number and a SHA-256")
endif()
set(QZE_CARD_NUMBER ${CMAKE_MATCH_1})
set(QZE_CARD_QZDOS_SHA256 ${CMAKE_MATCH_2})
set(QZE_CARD_VERSION ${QZE_QZDOS_VERSION}.${QZE_CARD_NUMBER})
set(QZE_QZDOS_KIT qz2/0.12)

set(QZE_CARD_SCRIPT ${CMAKE_SOURCE_DIR}/machines/0.12/card/make_card.py)
set(QZE_CARD_FILES
  ${QZE_ASM_DIR}/machines/0.12/card/qzdos/QZDOS.SYS
  ${QZE_ASM_DIR}/machines/0.12/card/hello/HELLO.PRG
  ${CMAKE_SOURCE_DIR}/machines/0.12/card/README.TXT)
set(QZE_CARD_DIR ${CMAKE_BINARY_DIR}/machines/0.12)

# Makes a card of the given files in `dir` with the kit's script: its image
# qzdos-<version>.img, the gzip and "qz2-card.json", which names the image
# (the build follows the description, whose name stays).
function(qze_make_card dir comment version)
  add_custom_command(
    OUTPUT ${dir}/qz2-card.json
    COMMAND ${CMAKE_COMMAND} -E env MKFS_FAT=${QZE_MKFS_FAT} FSCK_FAT=${QZE_FSCK_FAT} MCOPY=${QZE_MCOPY} GZIP_TOOL=${QZE_GZIP}
            ${Python3_EXECUTABLE} ${QZE_CARD_SCRIPT} ${dir} ${version} ${QZE_QZDOS_KIT}
            ${QZE_ASSET_ROOT} ${ARGN}
    DEPENDS ${QZE_CARD_SCRIPT} ${ARGN} qze_asm
    COMMENT ${comment}
    VERBATIM)
endfunction()

qze_make_card(${QZE_CARD_DIR} "Making the QZDOS card" ${QZE_CARD_VERSION} ${QZE_CARD_FILES})
add_custom_target(qze_card ALL DEPENDS ${QZE_CARD_DIR}/qz2-card.json)
add_dependencies(qze_machines qze_card)
