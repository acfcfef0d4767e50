# cmake -DSITE=build/web -P open_folder.cmake
# Opens the pages' folder to any web server, whatever the builder's umask: every folder
# rwxr-xr-x and every file rw-r--r--. Under umask 077 the linker writes the programs' .js
# 0600 and their .wasm 0700, and folders come out 0700, so that a server running as its own
# user (nginx as www-data) answers 403 for every file; and nothing of a static site is a
# program to run, so no file is executable, the .wasm included.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${SITE}/*")
set(folders "${SITE}")
set(files "")
foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
        continue()
    elseif(IS_DIRECTORY "${entry}")
        list(APPEND folders "${entry}")
    else()
        list(APPEND files "${entry}")
    endif()
endforeach()
file(CHMOD ${folders} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
if(files)
    file(CHMOD ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
