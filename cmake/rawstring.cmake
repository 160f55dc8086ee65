# cmake -DIN=file -DOUT=file -P rawstring.cmake writes IN's text as a C++ raw string literal.
file(READ ${IN} text)
file(WRITE ${OUT} "R\"text(${text})text\"\n")
