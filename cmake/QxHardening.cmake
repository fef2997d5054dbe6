# Hardening and warning flags of every tool, library and test: the one place they are set.
#
# The tools run as root, so every object is built with the compiler's run-time checks and
# every binary is linked with read-only relocations bound at start-up. A flag the compiler
# does not take stops the configure step: a hardened build never quietly becomes a plain one.
# tests/hardening reads the shipped binaries back to show the result.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# _FORTIFY_SOURCE needs optimisation (glibc warns, and -Werror stops, at -O0) and is no use
# beside AddressSanitizer, which checks every access itself: off by default in a Debug build,
# and the sanitized presets turn it off.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(fortify_default OFF)
else()
  set(fortify_default ON)
endif()
option(QXHSA_FORTIFY "Build with _FORTIFY_SOURCE (needs optimisation; off for sanitized builds)"
       ${fortify_default})
if(QXHSA_FORTIFY AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  message(FATAL_ERROR "QXHSA_FORTIFY needs an optimised build type, not Debug.")
endif()

# The console and log messages are formats kept in tables indexed by an enum (fixed texts,
# each row checked by the tests), so a format that is not a literal is allowed; -Wformat=2
# still checks every literal format and refuses a non-literal one without arguments. A
# shadowed name and an implicit conversion that may change a value or its sign are refused
# too, since the tools handle sizes, lengths and modes that come from outside.
set(QXHSA_WARNING_FLAGS -Wall -Wextra -Werror -Wformat=2 -Wno-format-nonliteral
                        -Wimplicit-fallthrough -Wshadow -Wconversion -Wsign-conversion)
# The tests and fuzz targets mix signed and unsigned sizes of the test framework and of the
# fixtures freely; there only the sign conversions are let pass.
set(QXHSA_TEST_WARNING_FLAGS -Wno-sign-conversion)
set(QXHSA_HARDENING_FLAGS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
set(QXHSA_HARDENING_LINK_FLAGS -Wl,-z,relro,-z,now)

foreach(flag IN LISTS QXHSA_WARNING_FLAGS QXHSA_HARDENING_FLAGS)
  string(MAKE_C_IDENTIFIER "QXHSA_HAS${flag}" var)
  check_c_compiler_flag(${flag} ${var}_C)
  check_cxx_compiler_flag(${flag} ${var}_CXX)
  if(NOT ${var}_C OR NOT ${var}_CXX)
    message(FATAL_ERROR "The compiler does not take ${flag}, which every build of the tool set uses.")
  endif()
endforeach()

if(QXHSA_FORTIFY)
  # Level 3 (sizes known only at run time too) where the compiler has
  # __builtin_dynamic_object_size, else level 2.
  check_cxx_source_compiles("
    #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
    #error no dynamic object size
    #endif
    int main() { return 0; }" QXHSA_HAS_DYNAMIC_OBJECT_SIZE)
  if(QXHSA_HAS_DYNAMIC_OBJECT_SIZE)
    set(QXHSA_FORTIFY_LEVEL 3)
  else()
    set(QXHSA_FORTIFY_LEVEL 2)
  endif()
  # Undefined first: some compilers define a level of their own.
  list(APPEND QXHSA_HARDENING_FLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${QXHSA_FORTIFY_LEVEL})
endif()

add_compile_options(${QXHSA_WARNING_FLAGS} ${QXHSA_HARDENING_FLAGS})
add_link_options(${QXHSA_HARDENING_LINK_FLAGS})

# Executables are position-independent (ASLR for the tools themselves).
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent executables: ${pie_output}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
