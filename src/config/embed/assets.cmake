# The packaged page is stored Brotli-compressed; only the compressed bytes go into the program.
find_program(BROTLI_TOOL brotli REQUIRED)
set(placeholder_page_br "${CMAKE_CURRENT_BINARY_DIR}/assets/index.html.br")
add_custom_command(
  OUTPUT "${placeholder_page_br}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/assets"
  COMMAND "${BROTLI_TOOL}" --force --quality=11 --output=${placeholder_page_br} "${PROJECT_SOURCE_DIR}/dist/index.html"
  DEPENDS "${PROJECT_SOURCE_DIR}/dist/index.html"
  VERBATIM)
pelmora_embed(pelmora_config placeholder_page_br "${placeholder_page_br}")
