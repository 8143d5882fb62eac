# Writes STAMP anew only when a file listed in FILES (one path a line) has
# another size or time than when STAMP was written, a folder listed there
# another time, or either has gone: the objects
# and the program depend on STAMP, so they are rebuilt then and only then.
# Usage: cmake -DFILES=files.txt -DSTAMP=stamp.txt -P toolchain-stamp.cmake
file(STRINGS ${FILES} files)
set(lines "")
foreach(file ${files})
  if(IS_DIRECTORY ${file})
    file(TIMESTAMP ${file} time "%s" UTC)
    string(APPEND lines "folder ${time} ${file}\n")
  elseif(EXISTS ${file})
    file(SIZE ${file} size)
    file(TIMESTAMP ${file} time "%s" UTC)
    string(APPEND lines "${size} ${time} ${file}\n")
  else()
    string(APPEND lines "missing ${file}\n")
  endif()
endforeach()
file(WRITE ${STAMP}.new "${lines}")
file(COPY_FILE ${STAMP}.new ${STAMP} ONLY_IF_DIFFERENT)
file(REMOVE ${STAMP}.new)
