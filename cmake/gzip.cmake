# Compresses one file as Debian wants manual pages and changelogs: gzip -9
# without a name or time stamp (gzip -9n), or CMake's own gzip where there is
# no gzip program (that one stamps the time).
#   cmake -DIN=file -DOUT=file.gz [-DGZIP=/path/to/gzip] -P gzip.cmake
if(GZIP)
  execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${IN} failed (${status})")
  endif()
else()
  file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
endif()
