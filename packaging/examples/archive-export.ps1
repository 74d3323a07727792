# A post-export script for ziphost: keeps a copy of every JSON export in a folder of the
# day and notes each copy in a log. Use it as
#
#   ziphost.exe -scriptlang powershell -postscript "C:\path\to\archive-export.ps1"
#
# ziphost runs it as `powershell.exe -file archive-export.ps1 <export>` after each JSON
# export, with the export's full path, and waits for it; with -verbose, what it prints
# appears in ziphost's log. Its exit code shows there too when it is not 0. Copy it and
# change what you like.
param(
    [Parameter(Mandatory = $true)]
    [string] $ExportPath
)
$ErrorActionPreference = 'Stop'

# Where the copies go: a folder "archive" beside the export. Put any folder here, for
# example (Join-Path $env:USERPROFILE 'Documents\ziphost-archive').
$archive = Join-Path (Split-Path -Parent $ExportPath) 'archive'

try {
    $today = Get-Date -Format 'yyyy-MM-dd'
    $folder = Join-Path $archive $today
    [System.IO.Directory]::CreateDirectory($folder) | Out-Null  # and the folders on the way
    $copy = Join-Path $folder (Split-Path -Leaf $ExportPath)
    # -LiteralPath: an export's name may hold [ or ], which -Path would take as a pattern.
    Copy-Item -LiteralPath $ExportPath -Destination $copy -Force

    $now = Get-Date -Format 'yyyy-MM-dd HH:mm:ss'
    $line = '{0} copied "{1}" to "{2}"' -f $now, $ExportPath, $copy
    Add-Content -LiteralPath (Join-Path $archive 'archive.log') -Value $line
    Write-Output $line
}
catch {
    [Console]::Error.WriteLine("archive-export failed: $_")
    exit 1
}
