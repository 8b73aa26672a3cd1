# cmake -D OUTPUT=file -D FIRST=a -D SECOND=b -P concat.cmake : OUTPUT is FIRST, then SECOND.
file(READ ${FIRST} first)
file(READ ${SECOND} second)
file(WRITE ${OUTPUT} "${first}${second}")
