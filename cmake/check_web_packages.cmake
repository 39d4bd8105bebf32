# Run before the page is built (cmake -DWEB_DIR=<web folder> -P check_web_packages.cmake): stops
# the build with what to run when the page's npm packages are missing or are not those of its
# package-lock.json (scripts/setup installs them and leaves a copy of the lock file as the stamp).
set(_stamp "${WEB_DIR}/node_modules/.till-lock-stamp")
if(NOT EXISTS "${_stamp}")
  message(FATAL_ERROR "The page's npm packages are not installed: run scripts/setup")
endif()
file(SHA256 "${WEB_DIR}/package-lock.json" _lock)
file(SHA256 "${_stamp}" _installed)
if(NOT _lock STREQUAL _installed)
  message(FATAL_ERROR "The page's npm packages are not those of web/package-lock.json: run scripts/setup")
endif()
