# Writes the build's time (SOURCE_DATE_EPOCH, else the last commit's time of SOURCE) to OUT, and
# touches OUT only when it changes: what carries the time (the signatures) is made again when the
# commit changes, even when no source did.
#   cmake -DSOURCE=<folder> -DOUT=<file> -P source-date-epoch.cmake
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no build time: set SOURCE_DATE_EPOCH or build from a git checkout")
endif()
file(CONFIGURE OUTPUT ${OUT} CONTENT "${epoch}\n")
