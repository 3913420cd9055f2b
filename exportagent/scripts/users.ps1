# Exports the users of the directory below -SearchScope into a CSV file for QuorlanCorvel.
#
# Run by the agent as:
#   powershell.exe -ExecutionPolicy Bypass -File users.ps1 -SearchScope "<distinguished name>" 2>&1
# The directory is read by the agent's own program (..\QuorlanCorvel.exe --export users), which
# writes <ProgramData>\Quorlan\Hollwick\data\Corvel\users\users_<time>.csv in one piece and
# needs no ActiveDirectory module. Where and as whom it connects is section Directory of the
# installation root's QuorlanHollwick.ini (..\..\..\QuorlanHollwick.ini), never Corvel.ini.
# Its one line of output is passed through, its exit code (0 on success, 1 on failure) becomes
# this script's. An empty scope exports the whole domain.
param(
    [Parameter(Position = 0)]
    [string]$SearchScope = "",

    # The agent passes "2>&1" as a plain argument; it lands here and is ignored.
    [Parameter(ValueFromRemainingArguments = $true)]
    [string[]]$Rest
)

# The agent hands the scope over with its double quotes; they are not part of the name.
$scope = $SearchScope.Trim().Trim('"')
$agent = Join-Path (Split-Path -Parent $PSScriptRoot) 'QuorlanCorvel.exe'
if (-not (Test-Path -LiteralPath $agent)) {
    Write-Output "users.ps1 failed: $agent not found"
    exit 1
}

# The program writes UTF-8; read it as such, so names beyond ASCII reach the agent's log intact.
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
# PowerShell drops an empty argument to a program: the export mode reads a missing value as
# the empty scope.
& $agent --export users -SearchScope $scope | ForEach-Object { Write-Output $_ }
exit $LASTEXITCODE
