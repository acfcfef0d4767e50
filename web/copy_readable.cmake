# cmake -DSRC=file -DDST=folder -P copy_readable.cmake
# Copies a file into the pages' folder readable by everyone, whatever its mode: make_textures
# runs under node, where emscripten 3.1.6 creates its files with no permission bits at all,
# so that a builder who is not root could not even read them without the chmod first.
execute_process(COMMAND chmod u+rw "${SRC}" RESULT_VARIABLE chmod_result)
if(NOT chmod_result EQUAL 0)
    message(FATAL_ERROR "Could not make ${SRC} readable")
endif()
file(COPY "${SRC}" DESTINATION "${DST}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
