@echo off
rem A post-export script for ziphost: keeps a copy of every JSON export in a folder of the
rem day and notes each copy in a log. Use it as
rem
rem   ziphost.exe -postscript "C:\path\to\archive-export.cmd"
rem
rem ziphost runs it after each JSON export with one argument, the export's full path, and
rem waits for it; with -verbose, what it prints appears in ziphost's log. Its exit code
rem shows there too when it is not 0. Copy it and change what you like.
setlocal

set "export=%~1"

rem Where the copies go: a folder "archive" beside the export. Put any folder here, for
rem example "%USERPROFILE%\Documents\ziphost-archive".
set "archive=%~dp1archive"

rem Today's date as Windows writes it (the short date of the region settings), made fit
rem for a folder name: a weekday in front dropped, / and . turned into -. In a region
rem whose short date is yyyy-MM-dd, the folders sort by date.
for %%d in (%DATE%) do set "today=%%d"
set "today=%today:/=-%"
set "today=%today:.=-%"

rem mkdir makes the folders on the way too, but fails on one that is there already.
if not exist "%archive%\%today%\" mkdir "%archive%\%today%"
if not exist "%archive%\%today%\" exit /b 1
copy /y "%export%" "%archive%\%today%\%~nx1" >nul
if errorlevel 1 exit /b 1

>>"%archive%\archive.log" echo %today% %TIME% copied "%export%" to "%archive%\%today%\%~nx1"
echo copied "%export%" to "%archive%\%today%\%~nx1"
