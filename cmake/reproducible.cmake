# The same bytes from every build of one commit, wherever the source lies: no build path in the
# programs (the source folder, and the build folder under it, are written as "."), and no link time
# in a Windows program's header. Time stamps that a build writes elsewhere come from
# SOURCE_DATE_EPOCH, which ./run takes from the commit.

if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
