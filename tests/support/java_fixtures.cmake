# The fake game (tests/support/fakegame) as a test archive, and the Java paths the tests use.
file(GLOB_RECURSE _fake_game_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/support/fakegame/*.java")
list(SORT _fake_game_sources)
set(_fake_game_classes "${CMAKE_CURRENT_BINARY_DIR}/fake-game-classes")
set(QUILLMOR_FAKE_GAME_JAR "${CMAKE_CURRENT_BINARY_DIR}/fake-game.jar")
add_custom_command(
  OUTPUT "${QUILLMOR_FAKE_GAME_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_fake_game_classes}"
  COMMAND "${QUILLMOR_JAVAC}" -encoding UTF-8 -Xlint:all -Xlint:-options -Werror --release 8
          -cp "${QUILLMOR_BOOT_JAR}" -d "${_fake_game_classes}" ${_fake_game_sources}
  COMMAND "${QUILLMOR_JDK}/bin/jar" --create --file "${QUILLMOR_FAKE_GAME_JAR}" -C "${_fake_game_classes}" .
  DEPENDS ${_fake_game_sources} "${QUILLMOR_BOOT_JAR}"
  COMMENT "Building the fake game"
  VERBATIM)
add_custom_target(quillmor_fake_game DEPENDS "${QUILLMOR_FAKE_GAME_JAR}")
add_dependencies(quillmor_fake_game quillmor_boot_jar)
add_dependencies(quillmor_test_support quillmor_fake_game)
target_compile_definitions(quillmor_test_support PUBLIC
  QUILLMOR_TEST_JAVA="${QUILLMOR_JAVA}"
  QUILLMOR_TEST_BOOT_JAR="${QUILLMOR_BOOT_JAR}"
  QUILLMOR_FAKE_GAME_JAR="${QUILLMOR_FAKE_GAME_JAR}")
