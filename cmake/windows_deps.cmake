# The Windows cross-build's libraries, under the target names the Linux
# build gets from find_package, made from the sources that
# scripts/setup-windows.sh puts into ZARVO_WIN_DEPS.
set(ZARVO_WIN_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Sources of the Windows build's libraries")
if(NOT EXISTS "${ZARVO_WIN_DEPS}/.complete" OR NOT EXISTS "${ZARVO_WIN_DEPS}/src/zlib/deflate.c")
  message(FATAL_ERROR "${ZARVO_WIN_DEPS} is not set up: run scripts/setup-windows.sh ${ZARVO_WIN_DEPS}")
endif()
enable_language(C)
enable_language(RC)
set(_inc "${ZARVO_WIN_DEPS}/include")

# One self-contained program: the C and C++ run-times and winpthreads
# linked in, nothing to install beside zarvo.exe.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

find_package(Threads REQUIRED)

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE "${_inc}")
# poll (WSAPoll), not select: select is limited to 64 sockets on Windows.
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_USE_POLL)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_inc}")

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${_inc}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# SQLite with the options of Debian's build that change what SQL does.
add_library(zarvo_sqlite3 STATIC "${ZARVO_WIN_DEPS}/src/sqlite3.c")
target_include_directories(zarvo_sqlite3 SYSTEM PUBLIC "${_inc}")
target_compile_definitions(zarvo_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE SQLITE_ENABLE_COLUMN_METADATA SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_USE_URI=1 SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000 SQLITE_OMIT_LOOKASIDE=1 SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_ENABLE_PREUPDATE_HOOK)
# No extension loading.
target_compile_definitions(zarvo_sqlite3 PUBLIC SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(zarvo_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS zarvo_sqlite3)

# zlib (gzip of JSON replies), from Debian's source package.
file(GLOB _zlib_sources "${ZARVO_WIN_DEPS}/src/zlib/*.c")
add_library(zarvo_zlib STATIC ${_zlib_sources})
target_include_directories(zarvo_zlib SYSTEM PUBLIC "${ZARVO_WIN_DEPS}/src/zlib")
target_compile_options(zarvo_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS zarvo_zlib)

# What the platform module calls: BCrypt, Winsock, the adapter list, the
# known folders.
add_library(zarvo_os INTERFACE)
target_link_libraries(zarvo_os INTERFACE bcrypt ws2_32 iphlpapi shell32 ole32)

# The program's manifest: UTF-8 as the process's code page (command line,
# file names), and the Windows versions it was made for.
set(ZARVO_WIN_RESOURCES "${CMAKE_SOURCE_DIR}/cmake/windows/zarvo.rc")
