#!/bin/sh
# The engine library exports exactly its 28 entry points (C names, nothing of its own insides).
lib="$1"
expected="CheckTeXCS ContinueTeX DVIBUF_Get DVIBUF_Init Enable_StdIn_Redirection Enable_StdOut_Redirection
GetTeXFontInfo GetTeXString InvalidatePages RestartTeX RunTeX SetTeXInterrupt Set_DVI_Procs Set_Error_Hook
Set_FileReVersion_Proc Set_InputClose_Proc Set_InputExists_Proc Set_InputSeek_Proc Set_Input_Procs
Set_OutputClose_Proc Set_OutputSeek_Proc Set_Output_Procs Set_SaveState Set_System_Hook Setup_TCX StartTeX
StopTeX TeXState"
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | LC_ALL=C sort | tr '\n' ' ')
want=$(echo $expected | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')
if [ "$have" != "$want" ]; then
  echo "exports differ:"; echo " have: $have"; echo " want: $want"; exit 1
fi
# Every entry has C linkage: no mangled name among the defined ones.
if nm -D --defined-only "$lib" | grep -q ' _Z'; then echo "a C++ name is exported"; exit 1; fi
echo "exports: 28 entry points"
