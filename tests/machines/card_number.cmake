# The card's number was given for the QZDOS.SYS the build made, so a card
# whose QZDOS changed says so by a higher number; the card's version is
# QZDOS's own and that number, and its image is named after it.
file(SHA256 ${QZDOS} built)
if(NOT built STREQUAL SHA256)
  math(EXPR next "${NUMBER} + 1")
  message(FATAL_ERROR "QZDOS.SYS is not the one card number ${NUMBER} was given for: raise the number in "
                      "${NUMBER_FILE} to ${next} and put the new digest beside it:\n${next} ${built}")
endif()
file(READ ${BUILT} json)
string(JSON version GET "${json}" version)
string(JSON url GET "${json}" url)
if(NOT version STREQUAL VERSION OR NOT version MATCHES "^0\\.1\\.${NUMBER}$")
  message(FATAL_ERROR "the card says version ${version}, not QZDOS 0.1 with its number (${VERSION})")
endif()
if(NOT url MATCHES "/qzdos-${version}\\.img\\.gz$")
  message(FATAL_ERROR "the image is not named after the version ${version}: ${url}")
endif()
message(STATUS "the card is ${version}")
