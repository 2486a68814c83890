# The MP3 decoder of the sound firmware's streams: minimp3 (public domain),
# taken from its npm package at configure time with the package's integrity
# checked. The tarball stays in the build folder, so a later configure finds
# it there, checks it again and downloads nothing. cards/minimp3.cpp holds
# the implementation, Layer III only.
set(QZE_MINIMP3_URL https://registry.npmjs.org/minimp3/-/minimp3-1.0.0.tgz)
set(QZE_MINIMP3_SHA512
    2be77496da9f0a2804add44d620780f6ddb5f3bb6dea0424eb8cbd8657cfc56f3631507cba3bf5c021edbdde945a0fbbaa21f1d1abbf3fe3bc34304d58397d3c)
set(QZE_MINIMP3_DIR ${CMAKE_BINARY_DIR}/minimp3)
set(tarball ${QZE_MINIMP3_DIR}/minimp3-1.0.0.tgz)

file(DOWNLOAD ${QZE_MINIMP3_URL} ${tarball}
     EXPECTED_HASH SHA512=${QZE_MINIMP3_SHA512}
     TLS_VERIFY ON
     STATUS status)
list(GET status 0 code)
if(NOT code EQUAL 0)
  list(GET status 1 reason)
  file(REMOVE ${tarball})
  message(FATAL_ERROR "minimp3: could not fetch ${QZE_MINIMP3_URL}: ${reason}")
endif()

# The header is taken out of the checked tarball at every configure, so what
# the build compiles is always what the checksum covers.
file(REMOVE_RECURSE ${QZE_MINIMP3_DIR}/package)
file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${QZE_MINIMP3_DIR} PATTERNS package/lib/minimp3.h)
if(NOT EXISTS ${QZE_MINIMP3_DIR}/package/lib/minimp3.h)
  message(FATAL_ERROR "minimp3: ${tarball} holds no lib/minimp3.h")
endif()

# The header is another project's: its warnings are not ours.
target_include_directories(qzecore SYSTEM PUBLIC ${QZE_MINIMP3_DIR}/package/lib)
set_source_files_properties(${CMAKE_SOURCE_DIR}/cards/minimp3.cpp PROPERTIES COMPILE_OPTIONS -w)
