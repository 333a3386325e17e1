# Third-party libraries for the Windows cross build, as imported targets over
# the static prefix from scripts/bootstrap-windows-deps (its path comes from
# CORVENT_WIN_PREFIX, set by cmake/toolchain-mingw.cmake).
#
#   deps::crypto deps::curl deps::yaml deps::zip deps::brotlidec
#   deps::gtest deps::gtest_main deps::gmock deps::json deps::asio
#
# Everything is static, so each target also carries the Windows system
# libraries and the defines its headers need to skip __declspec(dllimport).
include_guard(GLOBAL)

if(NOT CORVENT_WIN_PREFIX)
  message(FATAL_ERROR "CORVENT_WIN_PREFIX is not set; configure with cmake/toolchain-mingw.cmake")
endif()

set(_deps_inc "${CORVENT_WIN_PREFIX}/include")
set(_deps_lib "${CORVENT_WIN_PREFIX}/lib")

foreach(_file IN ITEMS
    lib/libcrypto.a lib/libcurl.a lib/libyaml.a lib/libzip.a
    lib/libbrotlidec.a lib/libbrotlicommon.a
    lib/libgtest.a lib/libgtest_main.a lib/libgmock.a
    include/nlohmann/json.hpp include/asio.hpp)
  if(NOT EXISTS "${CORVENT_WIN_PREFIX}/${_file}")
    message(FATAL_ERROR
      "${CORVENT_WIN_PREFIX}/${_file} is missing; run scripts/bootstrap-windows-deps")
  endif()
endforeach()

# zlib is Debian's prebuilt MinGW package (libz-mingw-w64-dev), found through
# the toolchain's sysroot.
find_library(CORVENT_ZLIB_STATIC NAMES libz.a REQUIRED)

function(_deps_static name archive)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${_deps_lib}/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps_inc}")
endfunction()

function(_deps_header_only name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_deps_inc}")
endfunction()

_deps_static(deps::crypto libcrypto.a)
set_target_properties(deps::crypto PROPERTIES
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;gdi32;user32;advapi32")

_deps_static(deps::curl libcurl.a)
set_target_properties(deps::curl PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;winmm")

_deps_static(deps::yaml libyaml.a)
set_target_properties(deps::yaml PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "YAML_DECLARE_STATIC")

_deps_static(deps::zip libzip.a)
set_target_properties(deps::zip PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "ZIP_STATIC"
  INTERFACE_LINK_LIBRARIES "${CORVENT_ZLIB_STATIC};advapi32;bcrypt")

_deps_static(deps::brotlidec libbrotlidec.a)
set_target_properties(deps::brotlidec PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_deps_lib}/libbrotlicommon.a")

_deps_static(deps::gtest libgtest.a)
set_target_properties(deps::gtest PROPERTIES INTERFACE_COMPILE_DEFINITIONS "GTEST_HAS_PTHREAD=0")
_deps_static(deps::gtest_main libgtest_main.a)
set_target_properties(deps::gtest_main PROPERTIES INTERFACE_LINK_LIBRARIES deps::gtest)
_deps_static(deps::gmock libgmock.a)
set_target_properties(deps::gmock PROPERTIES INTERFACE_LINK_LIBRARIES deps::gtest)

_deps_header_only(deps::json)

_deps_header_only(deps::asio)
set_target_properties(deps::asio PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;_WIN32_WINNT=0x0A00"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

unset(_deps_inc)
unset(_deps_lib)
