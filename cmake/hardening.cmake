# The hardening of a Debian package, for every build of this tree: korvat
# is a shell that other programs start, so the interpreter that is tested,
# benchmarked and packaged is the hardened one.
#
#   fortify          -D_FORTIFY_SOURCE=2 (checked memcpy, read, ... where
#                    the size of the target is known)
#   stack protector  -fstack-protector-strong
#   format           -Wformat -Werror=format-security
#   PIE              -fPIE, and -pie for the programs
#   relro, bind-now  -Wl,-z,relro -Wl,-z,now
#
# The flags come from dpkg-buildflags, asked with
# DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-all" followed by the
# environment's own DEB_BUILD_MAINT_OPTIONS, so a packager can still turn a
# feature off; without dpkg-buildflags (not Debian) the same flags are given
# here. Optimisation and debug information stay the build type's, so -O and
# -g are dropped from what dpkg-buildflags gives, and its reproducibility
# flags (a -ffile-prefix-map of the folder it runs in) are a packager's to
# add.
#
# A packager's flags are respected: they go after these on the command
# line (CXXFLAGS and LDFLAGS through CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS, CPPFLAGS through KORVAT_CPPFLAGS, which CMake
# itself would not read), so that -fno-stack-protector or -Wl,-z,lazy
# there wins, and a _FORTIFY_SOURCE there or in the compiler's defaults is
# not defined a second time.
#
# Fortify is left out where it cannot work or gets in the way: without
# optimisation (Debug builds: glibc's checks need it and warn), and in the
# sanitizer and fuzz builds, where AddressSanitizer checks those calls
# itself and the checked variants would go around some of its interceptors.
#
# KORVAT_HARDENED_WITH (in the cache) lists the features applied, for the
# package test to check the binary against.

option(KORVAT_HARDENING "Build with the hardening flags of a Debian package" ON)
set(KORVAT_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every compile (CPPFLAGS at the first configure)")

set(KORVAT_HARDENED_WITH "" CACHE INTERNAL "hardening features of this build")
if(NOT KORVAT_HARDENING)
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${KORVAT_CPPFLAGS}")
  return()
endif()

set(hardening_compile)
set(hardening_link)
find_program(KORVAT_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(KORVAT_DPKG_BUILDFLAGS)
if(KORVAT_DPKG_BUILDFLAGS)
  set(hardening_source "dpkg-buildflags")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all $ENV{DEB_BUILD_MAINT_OPTIONS}"
              "${KORVAT_DPKG_BUILDFLAGS}" --get ${kind}
      OUTPUT_VARIABLE flags
      RESULT_VARIABLE failed
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; configure with "
                          "-DKORVAT_HARDENING=OFF to build without hardening flags")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O|g)")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND hardening_link ${flags})
    else()
      list(APPEND hardening_compile ${flags})
    endif()
  endforeach()
else()
  set(hardening_source "no dpkg-buildflags: the same flags given here")
  set(hardening_compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                        -Werror=format-security)
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
endif()
# dpkg counts on a compiler that builds PIE by default; korvat asks for it.
list(APPEND hardening_compile -fPIE)
list(APPEND hardening_link -pie)

# Fortify: from here on decided by this file alone.
list(FILTER hardening_compile EXCLUDE REGEX "_FORTIFY_SOURCE")
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(optimised OFF)
string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
if(levels)
  list(GET levels -1 level)
  if(NOT level MATCHES "-O0$")
    set(optimised ON)
  endif()
endif()
# fortified: the binary's calls are checked, by this file's define or by
# one that is there already.
set(fortified OFF)
if(KORVAT_SANITIZE OR KORVAT_FUZZ)
  set(fortify_note " (no fortify: sanitizers)")
elseif(NOT optimised)
  set(fortify_note " (no fortify: no optimisation)")
elseif("${CMAKE_CXX_FLAGS} ${KORVAT_CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
  if("${CMAKE_CXX_FLAGS} ${KORVAT_CPPFLAGS}" MATCHES "-D *_FORTIFY_SOURCE=[1-9]")
    set(fortified ON)
  endif()
  set(fortify_note " (fortify: the packager's flags)")
else()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2")
  check_cxx_source_compiles(
    "#include <cstdio>
     #ifdef _FORTIFY_SOURCE
     #error the compiler fortifies already
     #endif
     int main() { return 0; }" KORVAT_COMPILER_LEAVES_FORTIFY_OFF)
  unset(CMAKE_REQUIRED_FLAGS)
  set(fortified ON)
  if(KORVAT_COMPILER_LEAVES_FORTIFY_OFF)
    list(PREPEND hardening_compile -D_FORTIFY_SOURCE=2)
    set(fortify_note "")
  else()
    set(fortify_note " (fortify: the compiler's default)")
  endif()
endif()

# Packager's flags last, so theirs win.
list(JOIN hardening_compile " " compile_flags)
list(JOIN hardening_link " " link_flags)
set(CMAKE_CXX_FLAGS "${compile_flags} ${CMAKE_CXX_FLAGS} ${KORVAT_CPPFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${link_flags} ${CMAKE_EXE_LINKER_FLAGS}")

# What the final flags give, the packager's included: of two flags that
# undo each other the later one counts.
function(korvat_last_wins flags on off feature)
  string(REGEX MATCHALL "(${on}|${off})( |$)" seen " ${flags} ")
  if(seen)
    list(GET seen -1 last)
    if(last MATCHES "^(${on})")
      set(features ${features} ${feature} PARENT_SCOPE)
    endif()
  endif()
endfunction()
set(features)
korvat_last_wins("${CMAKE_EXE_LINKER_FLAGS}" "-pie" "-no-pie" pie)
korvat_last_wins("${CMAKE_EXE_LINKER_FLAGS}" "-Wl,-z,relro" "-Wl,-z,norelro" relro)
korvat_last_wins("${CMAKE_EXE_LINKER_FLAGS}" "-Wl,-z,now" "-Wl,-z,lazy" bindnow)
korvat_last_wins("${CMAKE_CXX_FLAGS}" "-fstack-protector(-strong|-all)?" "-fno-stack-protector"
                 stackprotector)
if(fortified)
  list(APPEND features fortify)
endif()
set(KORVAT_HARDENED_WITH "${features}" CACHE INTERNAL "hardening features of this build")
message(STATUS "Hardening (${hardening_source}): ${compile_flags}; ${link_flags}${fortify_note}")
