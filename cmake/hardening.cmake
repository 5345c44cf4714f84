# Hardening of the shipped programs.
#
# Linux: Debian's usual hardening, as dpkg-buildflags gives it with every feature on (stack
# protector, _FORTIFY_SOURCE, format security, full RELRO with immediate binding), and PIE. Its own
# path mapping is left out: cmake/reproducible.cmake maps the source folder for every build.
#
# Windows: ASLR with high entropy and DEP, asked for explicitly (DllCharacteristics 0x160:
# HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT), with the relocations ASLR needs.

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(hardening_env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath")
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The optimisation and debug level stay the build type's.
  list(FILTER flags EXCLUDE REGEX "^-(O[0-9s]?|g)$")
  set(hardening_${kind} ${flags})
endforeach()

add_compile_options(${hardening_CPPFLAGS})
foreach(flag IN LISTS hardening_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS hardening_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${hardening_LDFLAGS})

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${hardening_CPPFLAGS} ${hardening_CXXFLAGS} ${hardening_LDFLAGS}, PIE")
