# Writes OUT, the SHA-256 of every file of the compiler's packages (PACKAGES, separated by
# "|", below PACKAGES_DIR) as initialisers of PinnedFile; CONFIGURE writes only a change.
# Missing packages give an empty list, which the gene builder reports at build time.
string(REPLACE "|" ";" PACKAGES "${PACKAGES}")
set(text "// Made by compiler_digests.cmake from the installed compiler.\n")
foreach(package IN LISTS PACKAGES)
  if(NOT IS_DIRECTORY ${PACKAGES_DIR}/${package})
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PACKAGES_DIR} ${PACKAGES_DIR}/${package}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    file(SHA256 ${PACKAGES_DIR}/${file} digest)
    string(APPEND text "{\"${file}\", \"${digest}\"},\n")
  endforeach()
endforeach()
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)
