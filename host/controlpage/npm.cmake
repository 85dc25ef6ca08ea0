# cmake -DNPM=npm -DSRC=DIR -DDIR=DIR -DSTAMP=FILE -P npm.cmake: installs the
# packages of SRC's package-lock.json into DIR (npm ci: the locked versions,
# each checked against its recorded hash, no install scripts). Without the
# registry the page is built without what it brings, with a warning.
file(MAKE_DIRECTORY "${DIR}")
file(COPY_FILE "${SRC}/package.json" "${DIR}/package.json" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SRC}/package-lock.json" "${DIR}/package-lock.json" ONLY_IF_DIFFERENT)
execute_process(COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(WARNING "npm ci in ${DIR} failed (${rc}): built without its packages")
endif()
file(TOUCH "${STAMP}")
