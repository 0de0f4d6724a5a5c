# Stack walks read function names, source files and lines through libdw (elfutils).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
target_link_libraries(ORVPlatform PRIVATE PkgConfig::LIBDW)

# Capture and symbolisation, from one thread and from many.
orv_add_benchmark(stack_walk_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/stack_walk_bench.cpp LIBRARIES ORVPlatform)
