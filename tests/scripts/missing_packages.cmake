# The configure's check for missing Debian packages, against a list file of the form of
# scripts/packages.sh: cmake -DPACKAGES="..." -DWORK=DIR -P missing_packages.cmake
# Exits with an error, and the apt-get line, when a listed package is not installed.
file(WRITE ${WORK}/packages.sh "RUN_PACKAGES=\"${PACKAGES}\"\n")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/debian_packages.cmake)
set(NOISESCENE_PACKAGES_FILE ${WORK}/packages.sh)
noisescene_require_packages(RUN_PACKAGES)
message(STATUS "all installed")
