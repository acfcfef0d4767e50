# cmake -DSITE=build/web -DFILES=a.html,b.js,... -DIN=service-worker.js -DOUT=... -P make_worker.cmake
# Writes the service worker with the site's files in it, each with the SHA-256 of its bytes,
# and the version of the site: the first 16 hex digits of the SHA-256 of that list. Any file
# changed, added or removed gives another version, so another worker and another cache.
string(REPLACE "," ";" files "${FILES}")
set(entries "")
set(listing "")
foreach(file IN LISTS files)
    file(SHA256 "${SITE}/${file}" digest)
    string(APPEND entries "  ['${file}', '${digest}'],\n")
    string(APPEND listing "${file} ${digest}\n")
endforeach()
string(SHA256 version "${listing}")
string(SUBSTRING "${version}" 0 16 SITE_VERSION)
set(SITE_FILES "[\n${entries}]")
configure_file("${IN}" "${OUT}" @ONLY)
