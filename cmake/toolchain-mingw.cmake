# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model),
# linking against the static prefix made by scripts/bootstrap-windows-deps.
#
# Prefix: $ENV{CORVENT_WIN_PREFIX} if set, else
#   $ENV{CORVENT_CACHE_DIR}/win-prefix/current (CORVENT_CACHE_DIR defaults to
#   $HOME/.cache/corvent), the symlink the bootstrap script keeps up to date.
# Tests run through scripts/wine-run (CMAKE_CROSSCOMPILING_EMULATOR).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_corvent_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_corvent_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_corvent_target}-g++-posix)
set(CMAKE_RC_COMPILER ${_corvent_target}-windres)
if(DEFINED ENV{CORVENT_WIN_PREFIX} AND NOT "$ENV{CORVENT_WIN_PREFIX}" STREQUAL "")
  set(_corvent_prefix "$ENV{CORVENT_WIN_PREFIX}")
elseif(DEFINED ENV{CORVENT_CACHE_DIR} AND NOT "$ENV{CORVENT_CACHE_DIR}" STREQUAL "")
  set(_corvent_prefix "$ENV{CORVENT_CACHE_DIR}/win-prefix/current")
else()
  set(_corvent_prefix "$ENV{HOME}/.cache/corvent/win-prefix/current")
endif()
# Kept as given (not resolved through the "current" symlink), so a rebuilt
# prefix is picked up by existing build trees: the changed headers and
# libraries are newer and trigger the rebuild.
set(CORVENT_WIN_PREFIX "${_corvent_prefix}" CACHE PATH
    "Static MinGW-w64 dependency prefix (scripts/bootstrap-windows-deps)")
if(NOT EXISTS "${CORVENT_WIN_PREFIX}/include/c++-compat/typeinfo")
  message(FATAL_ERROR
    "Windows dependency prefix not found at ${CORVENT_WIN_PREFIX}; "
    "run scripts/bootstrap-windows-deps or set CORVENT_WIN_PREFIX.")
endif()

# Only the prefix and the MinGW sysroot, never the host's /usr: host headers
# and libraries must not leak into the Windows build. Programs (generators,
# the emulator) still come from the host.
set(CMAKE_FIND_ROOT_PATH "${CORVENT_WIN_PREFIX}" "/usr/${_corvent_target}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# The "-posix" suffix hides the binutils prefix from CMake's own search.
find_program(CMAKE_AR ${_corvent_target}-ar REQUIRED)
find_program(CMAKE_RANLIB ${_corvent_target}-ranlib REQUIRED)
find_program(CMAKE_OBJDUMP ${_corvent_target}-objdump)
find_program(CMAKE_STRIP ${_corvent_target}-strip)

# Windows 10 API level, wide-character Win32 API, no min/max macros.
set(_corvent_defines
    "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_C_FLAGS_INIT "${_corvent_defines}")
# The prefix's patched <typeinfo> (see scripts/bootstrap-windows-deps) lets
# unoptimised C++23 code link against the static libstdc++.
# std::binary_semaphore (which std::stop_callback waits on when its callback is
# running on another thread) goes through winpthreads semaphores: this
# toolchain's atomic-wait fallback for systems without futexes can lose a
# wake-up and leave a cancelled waiter asleep for good.
set(CMAKE_CXX_FLAGS_INIT
    "${_corvent_defines} -D_GLIBCXX_USE_POSIX_SEMAPHORE=1 -isystem ${CORVENT_WIN_PREFIX}/include/c++-compat")
set(CMAKE_RC_FLAGS_INIT "-DUNICODE -D_UNICODE")

# Everything static (libgcc, libstdc++, winpthread), so no MinGW runtime DLL
# ever has to ship next to an executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(_corvent_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_corvent_root}/scripts/wine-run")
