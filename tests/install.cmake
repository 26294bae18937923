# `make install` puts the program, desktop entry, icon and metainfo where a desktop finds them,
# and the entry and metainfo pass the freedesktop and AppStream validators.
add_test(NAME install_validates
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/install_validates.sh ${CMAKE_BINARY_DIR}
          ${VELLORA_TEST_ROOT}/install)
