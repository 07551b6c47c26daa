# Copies a pinned binary data file after checking its SHA-256, so a changed or damaged file in
# node_modules never reaches the asset folder.
#   cmake -DSRC=<file> -DDST=<file> -DSHA256=<hex> -P CopyChecked.cmake
if(NOT EXISTS "${SRC}")
    message(FATAL_ERROR "Pinned asset missing: ${SRC} (run scripts/install-deps.sh)")
endif()
file(SHA256 "${SRC}" actual)
string(TOLOWER "${SHA256}" expected)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "SHA-256 mismatch for ${SRC}: expected ${expected}, found ${actual}")
endif()
get_filename_component(dir "${DST}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
