# Exports the users of the directory below -SearchScope into a CSV file for QuorlanCorvel.
#
# Run by the agent as:
#   powershell.exe -ExecutionPolicy Bypass -File users.ps1 -SearchScope "<distinguished name>" 2>&1
# Writes <ProgramData>\Quorlan\Hollwick\data\Corvel\users\users_<time>.csv (UTF-8, header row),
# creating the folder when it is missing. Exit code 0 on success; on failure a message on
# standard output and exit code 1.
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

    $dataDir = Join-Path $env:ProgramData 'Quorlan\Hollwick\data\Corvel\users'
    if (-not (Test-Path -LiteralPath $dataDir)) {
        New-Item -ItemType Directory -Path $dataDir -Force | Out-Null
    }

    $properties = @(
        'SamAccountName', 'UserPrincipalName', 'GivenName', 'Surname', 'DisplayName', 'Name',
        'EmailAddress', 'Enabled', 'LastLogonDate', 'WhenCreated', 'WhenChanged',
        'Department', 'Title', 'Company', 'Office', 'TelephoneNumber', 'Mobile',
        'Manager', 'PasswordLastSet', 'PasswordNeverExpires', 'LockedOut', 'AccountExpirationDate',
        'ObjectGUID', 'SID', 'DistinguishedName'
    )

    $query = @{ Filter = '*'; Properties = $properties }
    if ($scope -ne '') {
        $query.SearchBase = $scope
        $query.SearchScope = 'Subtree'
    }
    $users = Get-ADUser @query

    # A fixed column set and plain text values, so every row has the same members.
    $rows = foreach ($user in $users) {
        [pscustomobject]@{
            SamAccountName        = $user.SamAccountName
            UserPrincipalName     = $user.UserPrincipalName
            GivenName             = $user.GivenName
            Surname               = $user.Surname
            DisplayName           = $user.DisplayName
            Name                  = $user.Name
            Mail                  = $user.EmailAddress
            Enabled               = [string]$user.Enabled
            LastLogonDate         = if ($user.LastLogonDate) { $user.LastLogonDate.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            WhenCreated           = if ($user.WhenCreated) { $user.WhenCreated.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            WhenChanged           = if ($user.WhenChanged) { $user.WhenChanged.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            Department            = $user.Department
            Title                 = $user.Title
            Company               = $user.Company
            Office                = $user.Office
            TelephoneNumber       = $user.TelephoneNumber
            Mobile                = $user.Mobile
            Manager               = $user.Manager
            PasswordLastSet       = if ($user.PasswordLastSet) { $user.PasswordLastSet.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            PasswordNeverExpires  = [string]$user.PasswordNeverExpires
            LockedOut             = [string]$user.LockedOut
            AccountExpirationDate = if ($user.AccountExpirationDate) { $user.AccountExpirationDate.ToString('yyyy-MM-dd HH:mm:ss') } else { '' }
            ObjectGUID            = [string]$user.ObjectGUID
            SID                   = [string]$user.SID
            DistinguishedName     = $user.DistinguishedName
        }
    }

    # Written under a temporary name first, so the agent never picks a half-written file.
    $stamp = Get-Date -Format 'yyyyMMdd_HHmmss'
    $target = Join-Path $dataDir "users_$stamp.csv"
    $partial = "$target.partial"
    if ($rows) {
        $rows | Export-Csv -LiteralPath $partial -NoTypeInformation -Encoding UTF8
    } else {
        # No user in the scope: a header row only.
        $header = '"SamAccountName","UserPrincipalName","GivenName","Surname","DisplayName","Name","Mail","Enabled","LastLogonDate","WhenCreated","WhenChanged","Department","Title","Company","Office","TelephoneNumber","Mobile","Manager","PasswordLastSet","PasswordNeverExpires","LockedOut","AccountExpirationDate","ObjectGUID","SID","DistinguishedName"'
        Set-Content -LiteralPath $partial -Value $header -Encoding UTF8
    }
    Move-Item -LiteralPath $partial -Destination $target -Force

    $count = @($rows).Count
    Write-Output "Exported $count users from '$scope' to $target"
    exit 0
}
catch {
    if ($partial -and (Test-Path -LiteralPath $partial)) {
        Remove-Item -LiteralPath $partial -Force -ErrorAction SilentlyContinue
    }
    Write-Output "users.ps1 failed: $($_.Exception.Message)"
    exit 1
}
