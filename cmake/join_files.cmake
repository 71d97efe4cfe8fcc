# Joins the files PARTS (a ;-list) into OUT.
file(WRITE ${OUT} "")
foreach(part IN LISTS PARTS)
  file(READ ${part} content)
  file(APPEND ${OUT} "${content}")
endforeach()
