# cmake -DREADME=README.md -DMANIFEST=manifest.json -DIN=page.html -DOUT=build/web/page.html
#       -P make_page.cmake
# Copies a page, putting the README's keys table of noisegen for @NOISEGEN_KEYS@ and its
# mouse and keys table of sceneview for @SCENEVIEW_VIEW@, as HTML tables: the pages show
# the very tables the README documents. @NOISEGEN_KEY_BUTTONS@ and @SCENEVIEW_KEY_BUTTONS@
# become a button for every key of those tables, named by what the table says it does,
# @CONTENT_SECURITY_POLICY@ the policy that every page carries, @THEME_COLOR@ the web app
# manifest's theme colour, and @PAGE_HEAD@ the head that the site's pages share (head.html
# beside this script, with those two in it).

# Scripts, workers, the manifest and WebAssembly from the page's own origin only: no inline
# script, no eval. Images may also be data: URLs (the pages' empty icon).
set(content_security_policy
    "default-src 'self'"
    "script-src 'self' 'wasm-unsafe-eval'"
    "worker-src 'self'"
    "manifest-src 'self'"
    "style-src 'self'"
    "img-src 'self' data:"
    "object-src 'none'"
    "base-uri 'none'"
    "form-action 'none'")
list(JOIN content_security_policy "; " content_security_policy)
set(CONTENT_SECURITY_POLICY
    "<meta http-equiv=\"Content-Security-Policy\" content=\"${content_security_policy}\">")

function(escape_html variable)
    set(text "${${variable}}")
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# A row's semicolons while it is an item of a list (readme_rows), and as they are again.
string(ASCII 31 list_semicolon)
function(restore_semicolons variable)
    string(REPLACE "${list_semicolon}" ";" text "${${variable}}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# The rows of the README's Markdown table whose header row is HEADER, in VARIABLE: the header
# first, the row that only aligns the columns left out, each row's semicolons kept apart
# (restore_semicolons gives them back).
function(readme_rows header variable)
    file(STRINGS "${README}" lines ENCODING UTF-8)
    set(rows "")
    set(inside FALSE)
    set(row 0)
    foreach(line IN LISTS lines)
        if(NOT inside)
            if(line STREQUAL "${header}")
                set(inside TRUE)
            else()
                continue()
            endif()
        endif()
        if(NOT line MATCHES "^\\|")
            break()
        endif()
        math(EXPR row "${row} + 1")
        if(row EQUAL 2)
            continue()
        endif()
        string(REPLACE ";" "${list_semicolon}" line "${line}")
        list(APPEND rows "${line}")
    endforeach()
    if(rows STREQUAL "")
        message(FATAL_ERROR "${README} has no table headed ${header}")
    endif()
    set(${variable} "${rows}" PARENT_SCOPE)
endfunction()

# The Markdown table whose header row is HEADER, as an HTML table in VARIABLE.
function(readme_table header variable)
    readme_rows("${header}" rows)
    set(html "")
    set(cell th)
    foreach(line IN LISTS rows)
        restore_semicolons(line)
        escape_html(line)
        string(REGEX REPLACE "`([^`]*)`" "<kbd>\\1</kbd>" line "${line}")
        string(REGEX REPLACE "^\\| *" "" line "${line}")
        string(REGEX REPLACE " *\\|$" "" line "${line}")
        string(REGEX REPLACE " *\\| *" "</${cell}><${cell}>" line "${line}")
        string(APPEND html "<tr><${cell}>${line}</${cell}></tr>\n")
        set(cell td)
    endforeach()
    set(${variable} "<table>\n${html}</table>" PARENT_SCOPE)
endfunction()

# A button for every key of the Markdown table whose header row is HEADER, in VARIABLE: a
# row whose first cell is keys alone (`R` / `r`) gives one button a key, in a group of the
# row's. A button shows its key and under it what the key does, in the words that start the
# row's second cell, up to its first ": ", ", " or " (", where the meanings of the row's keys
# stand in the same order, split by " / " ("Less red / more red, ..." gives R "Less red" and
# r "More red"). What it shows is its name, so that a screen reader says what the eye reads
# ("R Less red"). The page enables them once its program runs.
function(readme_key_buttons header variable)
    readme_rows("${header}" rows)
    list(REMOVE_AT rows 0)
    set(html "")
    foreach(line IN LISTS rows)
        restore_semicolons(line)
        if(NOT line MATCHES "^\\| *(`[^`]+`( / `[^`]+`)*) *\\| *([^|]*[^ |]) *\\|$")
            continue()
        endif()
        set(key_cell "${CMAKE_MATCH_1}")
        set(meaning "${CMAKE_MATCH_3}")
        string(REGEX MATCHALL "`[^`]+`" keys "${key_cell}")
        string(REGEX REPLACE "(: |, | \\().*$" "" head "${meaning}")
        string(REPLACE "`" "" head "${head}")
        string(REPLACE " / " ";" names "${head}")
        list(LENGTH keys key_count)
        list(LENGTH names name_count)
        if(NOT key_count EQUAL name_count)
            message(FATAL_ERROR "${README}: the row of ${key_cell} names ${name_count} keys in "
                                "\"${head}\", not ${key_count}")
        endif()
        string(APPEND html "<span class=\"key-row\">")
        foreach(key name IN ZIP_LISTS keys names)
            string(REPLACE "`" "" key "${key}")
            string(SUBSTRING "${name}" 0 1 first)
            string(SUBSTRING "${name}" 1 -1 rest)
            string(TOUPPER "${first}" first)
            set(name "${first}${rest}")
            escape_html(key)
            escape_html(name)
            string(APPEND html "<button type=\"button\" class=\"key\" data-key=\"${key}\" disabled>"
                               "<span class=\"face\">${key}</span> "
                               "<span class=\"meaning\">${name}</span></button>")
        endforeach()
        string(APPEND html "</span>\n")
    endforeach()
    if(html STREQUAL "")
        message(FATAL_ERROR "${README} has no keys in a table headed ${header}")
    endif()
    set(${variable} "${html}" PARENT_SCOPE)
endfunction()

readme_table("| Key | What it does |" NOISEGEN_KEYS)
readme_table("| You do | The view |" SCENEVIEW_VIEW)
readme_key_buttons("| Key | What it does |" NOISEGEN_KEY_BUTTONS)
readme_key_buttons("| You do | The view |" SCENEVIEW_KEY_BUTTONS)
file(READ "${MANIFEST}" manifest)
string(JSON THEME_COLOR GET "${manifest}" theme_color)
file(READ "${CMAKE_CURRENT_LIST_DIR}/head.html" PAGE_HEAD)
string(CONFIGURE "${PAGE_HEAD}" PAGE_HEAD @ONLY)
string(STRIP "${PAGE_HEAD}" PAGE_HEAD)
configure_file("${IN}" "${OUT}" @ONLY)
