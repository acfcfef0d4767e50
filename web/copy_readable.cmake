# cmake -DSRC=file -DDST=folder -P copy_readable.cmake
# Copies a file into the pages' folder readable by everyone, whatever its mode: make_textures
# runs under node, where emscripten 3.1.6 creates its files with no permission bits at all.
file(COPY "${SRC}" DESTINATION "${DST}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
