# Third-party dependencies: SQLite for the host, GoogleTest for the tests.
#
# On Linux both come from the machine's Debian packages (libsqlite3-dev, libgtest-dev,
# libgmock-dev).
find_package(SQLite3 REQUIRED)
add_library(kel_sqlite INTERFACE)
target_link_libraries(kel_sqlite INTERFACE SQLite::SQLite3)

if(KEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(kel_gtest INTERFACE)
  target_link_libraries(kel_gtest INTERFACE GTest::gtest GTest::gmock)
endif()
