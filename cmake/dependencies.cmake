# Every outside library, found once; folders link the targets they use.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
# A build that links our own libraries statically (the shipped programs) takes the outside
# libraries that have no dependencies of their own from their static archives as well, where
# the system has them: each shared library costs every start of a program its loading and
# symbol binding. The others stay shared, the cryptographic ones (TLS, OpenSSL, libsodium) above
# all: their security fixes reach the programs with the system's updates.
if(NOT WENDRO_SHARED_LIBS)
  set(wendro_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${wendro_saved_suffixes})
  set(Boost_USE_STATIC_LIBS ON)
endif()
find_package(SQLite3 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url json)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
if(NOT WENDRO_SHARED_LIBS)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${wendro_saved_suffixes})
endif()
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
