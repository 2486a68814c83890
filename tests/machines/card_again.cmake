# Makes the QZDOS card a second time, from copies of its files stamped with
# another time, and compares its description (the two digests) with the
# build's byte for byte.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/files)
string(REPLACE "|" ";" FILES "${FILES}")
set(copies)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(COPY_FILE ${path} ${WORK}/files/${name})
  file(TOUCH ${WORK}/files/${name})
  list(APPEND copies ${WORK}/files/${name})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env MKFS_FAT=${MKFS_FAT} FSCK_FAT=${FSCK_FAT} MCOPY=${MCOPY} GZIP_TOOL=${GZIP_TOOL}
          TZ=Pacific/Kiritimati ${PYTHON} ${SCRIPT} ${WORK}/card ${VERSION} ${KIT} ${ROOT} ${copies}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "making the card again failed: ${result}")
endif()
file(READ ${BUILT} built)
file(READ ${WORK}/card/qz2-card.json again)
if(NOT built STREQUAL again)
  message(FATAL_ERROR "the card came out differently:\n${built}\n${again}")
endif()
message(STATUS "the same card: ${again}")
