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

rem Today's date as yyyy-MM-dd in every region, so the folders sort by date (%DATE% follows
rem the region's short date: 12/24/2026, 24.12.2026, ...). PowerShell, part of every
rem Windows 10 and 11, gives it; where it gives nothing, WMIC's local time does.
set "today="
set "stamp="
for /f %%t in ('powershell.exe -NoProfile -NonInteractive -Command "Get-Date -Format yyyy-MM-dd" 2^>nul') do set "today=%%t"
if not defined today for /f "skip=1" %%t in ('wmic os get LocalDateTime 2^>nul') do if not defined stamp set "stamp=%%t"
if not defined today if defined stamp set "today=%stamp:~0,4%-%stamp:~4,2%-%stamp:~6,2%"
if not defined today (
  echo archive-export: could not read today's date 1>&2
  exit /b 1
)

rem mkdir makes the folders on the way too, but fails on one that is there already.
if not exist "%archive%\%today%\" mkdir "%archive%\%today%"
if not exist "%archive%\%today%\" exit /b 1
copy /y "%export%" "%archive%\%today%\%~nx1" >nul
if errorlevel 1 exit /b 1

>>"%archive%\archive.log" echo %today% %TIME% copied "%export%" to "%archive%\%today%\%~nx1"
echo copied "%export%" to "%archive%\%today%\%~nx1"
