# floor.html from noisegen.html: the same page, with the floor program in it.
# Usage: cmake -DIN=noisegen.html -DOUT=floor.html -P floor_page.cmake
file(READ ${IN} page)
string(REPLACE "data-program=\"noisegen\"" "data-program=\"noisegen_floor\"" floor "${page}")
string(REPLACE "<title>noisegen</title>" "<title>noisegen's floor</title>" floor "${floor}")
if(floor STREQUAL page)
    message(FATAL_ERROR "${IN} names no program noisegen to replace")
endif()
file(WRITE ${OUT} "${floor}")
