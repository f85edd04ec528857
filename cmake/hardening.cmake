# Debian's hardening flags, as dpkg-buildflags gives them with every hardening
# feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all: fortified functions,
# stack protector, format checks, PIE, read-only relocations, bind-now), for
# the machine the build is for. Not in the sanitizer or fuzz builds (the
# sanitizers intercept the very functions fortification replaces), nor on
# Windows. Only the hardening part is taken: the build type keeps its own
# optimisation and debug information, and the debug-path maps are left out.
option(ZARN_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT ZARN_HARDENING OR WIN32 OR ZARN_SANITIZE OR ZARN_BUILD_FUZZ)
  return()
endif()
find_program(ZARN_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT ZARN_DPKG_BUILDFLAGS)
  message(STATUS "No dpkg-buildflags (package dpkg-dev): built without Debian's hardening flags")
  return()
endif()
set(hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
if(ZARN_DEBIAN_ARCHITECTURE)
  list(APPEND hardening_env DEB_HOST_ARCH=${ZARN_DEBIAN_ARCHITECTURE})
endif()

# zarn_buildflags(<variable> <dpkg-buildflags name>): its flags as a list.
function(zarn_buildflags out name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${ZARN_DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-f(file|debug|macro)-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

zarn_buildflags(hardening_cpp CPPFLAGS)
zarn_buildflags(hardening_cxx CXXFLAGS)
zarn_buildflags(hardening_ld LDFLAGS)
# Fortification needs the optimiser: a Debug build (-O0) goes without it.
list(TRANSFORM hardening_cpp REPLACE "^(-D_FORTIFY_SOURCE.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
target_compile_options(zarn_options INTERFACE ${hardening_cpp} ${hardening_cxx})
target_link_options(zarn_options INTERFACE ${hardening_ld})
message(STATUS "Debian's hardening flags: ${hardening_cpp} ${hardening_cxx} ${hardening_ld}")
