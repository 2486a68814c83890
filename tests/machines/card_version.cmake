# The card's version follows its QZDOS.SYS: from a QZDOS.SYS one byte apart
# the card's script makes a card of another version, both after QZDOS's own,
# each image named after its version; the image of another version left in
# the folder goes, other files stay.
file(REMOVE_RECURSE ${WORK})
string(REPLACE "|" ";" FILES "${FILES}")
foreach(side same apart)
  file(MAKE_DIRECTORY ${WORK}/${side}/files)
  set(${side}_files)
  foreach(path ${FILES})
    get_filename_component(name ${path} NAME)
    file(COPY_FILE ${path} ${WORK}/${side}/files/${name})
    list(APPEND ${side}_files ${WORK}/${side}/files/${name})
  endforeach()
endforeach()
execute_process(
  COMMAND ${PYTHON} -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[-1] ^= 1; open(sys.argv[1], 'wb').write(b)"
          ${WORK}/apart/files/QZDOS.SYS
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "changing QZDOS.SYS failed: ${result}")
endif()
file(MAKE_DIRECTORY ${WORK}/apart/card)
foreach(left qzdos-0.1.9.img qzdos-0.1.9.img.gz other.img)
  file(WRITE ${WORK}/apart/card/${left} "")
endforeach()

foreach(side same apart)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MKFS_FAT=${MKFS_FAT} FSCK_FAT=${FSCK_FAT} MCOPY=${MCOPY} GZIP_TOOL=${GZIP_TOOL}
            ${PYTHON} ${SCRIPT} ${WORK}/${side}/card ${VERSION} ${KIT} ${ROOT} ${${side}_files}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "making the card failed: ${result}")
  endif()
  file(READ ${WORK}/${side}/card/qz2-card.json json)
  string(JSON ${side}_version GET "${json}" version)
  string(JSON url GET "${json}" url)
  if(NOT ${side}_version MATCHES "^0\\.1\\.[1-9][0-9]*$")
    message(FATAL_ERROR "the version ${${side}_version} does not extend QZDOS's own 0.1")
  endif()
  if(NOT url MATCHES "/qzdos-${${side}_version}\\.img\\.gz$" OR NOT EXISTS ${WORK}/${side}/card/qzdos-${${side}_version}.img)
    message(FATAL_ERROR "the image is not named after the version ${${side}_version}: ${url}")
  endif()
endforeach()
if(same_version STREQUAL apart_version)
  message(FATAL_ERROR "a QZDOS.SYS one byte apart kept the version ${same_version}")
endif()
if(EXISTS ${WORK}/apart/card/qzdos-0.1.9.img OR EXISTS ${WORK}/apart/card/qzdos-0.1.9.img.gz
   OR NOT EXISTS ${WORK}/apart/card/other.img)
  message(FATAL_ERROR "the folder keeps another version's image, or lost another file")
endif()
message(STATUS "the card is ${same_version}, one byte apart ${apart_version}")
