import MessageBoxA user32.dll
import ord1 kernel32.dll 17
export entry _entry resident parm=2 5
uppercase
segment code
entry: retf
