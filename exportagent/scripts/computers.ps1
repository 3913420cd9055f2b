# Exports the computers of the directory below -SearchScope into a CSV file for QuorlanCorvel.
#
# Run by the agent as:
#   powershell.exe -ExecutionPolicy Bypass -File computers.ps1 -SearchScope "<distinguished name>" 2>&1
# Writes <ProgramData>\Quorlan\Hollwick\data\Corvel\computers\computers_<time>.csv (UTF-8,
# header row), creating the folder when it is missing. Exit code 0 on success; on failure a
# message on standard output and exit code 1.
param(
    [Parameter(Position = 0)]
    [string]$SearchScope = "",

    # The agent passes "2>&1" as a plain argument; it lands here and is ignored.
    [Parameter(ValueFromRemainingArguments = $true)]
    [string[]]$Rest
)

$ErrorActionPreference = 'Stop'
$partial = $null

try {
    Import-Module ActiveDirectory -ErrorAction Stop

    # The agent hands the scope over with its double quotes; they are not part of the name.
    $scope = $SearchScope.Trim().Trim('"')

    $dataDir = Join-Path $env:ProgramData 'Quorlan\Hollwick\data\Corvel\computers'
    if (-not (Test-Path -LiteralPath $dataDir)) {
        New-Item -ItemType Directory -Path $dataDir -Force | Out-Null
    }

    $properties = @(
        'Name', 'DNSHostName', 'SamAccountName', 'OperatingSystem', 'OperatingSystemVersion',
        'OperatingSystemServicePack', 'Enabled', 'LastLogonDate', 'WhenCreated', 'WhenChanged',
        'IPv4Address', 'Description', 'Location', 'ManagedBy', 'ObjectGUID', 'SID',
        'DistinguishedName'
    )

    $query = @{ Filter = '*'; Properties = $properties }
    if ($scope -ne '') {
        $query.SearchBase = $scope
        $query.SearchScope = 'Subtree'
    }
    $computers = Get-ADComputer @query

    # A fixed column set and plain text values, so every row has the same members.
    $rows = foreach ($computer in $computers) {
        [pscustomobject]@{
            Name                       = $computer.Name
            DNSHostName                = $computer.DNSHostName
            SamAccountName             = $computer.SamAccountName
            OperatingSystem            = $computer.OperatingSystem
            OperatingSystemVersion     = $computer.OperatingSystemVersion
            OperatingSystemServicePack = $computer.OperatingSystemServicePack
            Enabled                    = [string]$computer.Enabled
            LastLogonDate              = if ($computer.LastLogonDate) { $computer.LastLogonDate.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            WhenCreated                = if ($computer.WhenCreated) { $computer.WhenCreated.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            WhenChanged                = if ($computer.WhenChanged) { $computer.WhenChanged.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            IPv4Address                = $computer.IPv4Address
            Description                = $computer.Description
            Location                   = $computer.Location
            ManagedBy                  = $computer.ManagedBy
            ObjectGUID                 = [string]$computer.ObjectGUID
            SID                        = [string]$computer.SID
            DistinguishedName          = $computer.DistinguishedName
        }
    }

    # Written under a temporary name first, so the agent never picks a half-written file.
    $stamp = Get-Date -Format 'yyyyMMdd_HHmmss'
    $target = Join-Path $dataDir "computers_$stamp.csv"
    $partial = "$target.partial"
    if ($rows) {
        $rows | Export-Csv -LiteralPath $partial -NoTypeInformation -Encoding UTF8
    } else {
        # No computer in the scope: a header row only.
        $header = '"Name","DNSHostName","SamAccountName","OperatingSystem","OperatingSystemVersion","OperatingSystemServicePack","Enabled","LastLogonDate","WhenCreated","WhenChanged","IPv4Address","Description","Location","ManagedBy","ObjectGUID","SID","DistinguishedName"'
        Set-Content -LiteralPath $partial -Value $header -Encoding UTF8
    }
    Move-Item -LiteralPath $partial -Destination $target -Force

    $count = @($rows).Count
    Write-Output "Exported $count computers from '$scope' to $target"
    exit 0
}
catch {
    if ($partial -and (Test-Path -LiteralPath $partial)) {
        Remove-Item -LiteralPath $partial -Force -ErrorAction SilentlyContinue
    }
    Write-Output "computers.ps1 failed: $($_.Exception.Message)"
    exit 1
}
