# Third-party libraries for the native (Linux) build, from the Debian -dev
# packages, under the same target names as cmake/deps-windows.cmake:
#
#   deps::crypto deps::curl deps::yaml deps::zip deps::brotlidec
#   deps::gtest deps::gtest_main deps::gmock deps::json deps::asio
#
# Packages: libssl-dev libcurl4-openssl-dev libyaml-dev libzip-dev (its CMake
# config also wants zipcmp zipmerge ziptool) libbrotli-dev libgtest-dev
# libgmock-dev nlohmann-json3-dev libasio-dev pkg-config.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(CURL REQUIRED)
find_package(libzip CONFIG REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(CORVENT_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CORVENT_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_path(CORVENT_ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# The deps:: names are global so any directory can link them; the package
# targets behind them have to be global as well.
function(_deps_make_global target)
  get_target_property(_aliased ${target} ALIASED_TARGET)
  if(_aliased)
    set(target ${_aliased})
  endif()
  get_target_property(_global ${target} IMPORTED_GLOBAL)
  if(NOT _global)
    set_target_properties(${target} PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
endfunction()

function(_deps_wrap name underlying)
  _deps_make_global(${underlying})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${underlying})
endfunction()

_deps_wrap(deps::crypto OpenSSL::Crypto)
_deps_wrap(deps::curl CURL::libcurl)
_deps_wrap(deps::yaml PkgConfig::CORVENT_YAML)
_deps_wrap(deps::zip libzip::zip)
_deps_wrap(deps::brotlidec PkgConfig::CORVENT_BROTLIDEC)
_deps_wrap(deps::gtest GTest::gtest)
_deps_wrap(deps::gtest_main GTest::gtest_main)
_deps_wrap(deps::gmock GTest::gmock)
_deps_wrap(deps::json nlohmann_json::nlohmann_json)

# Asio is header-only here; /usr/include is already on the compiler's path.
_deps_make_global(Threads::Threads)
add_library(deps::asio INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::asio PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
