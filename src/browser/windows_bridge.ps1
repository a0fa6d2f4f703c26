# Windows side of the browser sign-in from WSL.
#
# The Linux side fills in the three placeholders below with hexadecimal UTF-8 and hands this
# script to Windows PowerShell on standard input. The script starts a Chromium-family Windows
# browser in a private window with a throwaway profile, drives it over the DevTools protocol on a
# loopback port, takes over the session once the user has signed in, and answers with marker
# lines on standard output, one per line, in UTF-8 without a byte-order mark:
#
#   KORVANE_BRIDGE_READY          always the first line
#   KORVANE_STAGE:<name>          progress; each name at most once
#   KORVANE_RESULT:<json>         the session {"cookie": ..., "user_token": ...}   exit code 0
#   KORVANE_FORBIDDEN             signed in, but the account may not use the API  exit code 3
#   KORVANE_ERROR:<base64>        the error message, UTF-8 in standard Base64       exit code 1
#
# An error while choosing the browser is thrown before anything was started, so it reaches the
# error stream instead of an error line.
#
# It runs under both Windows PowerShell 5.1 and PowerShell 7, with nothing but what they and .NET
# offer. Everything outside (the instance URL, the browser preference) arrives as hexadecimal
# inside single quotes and is decoded here, so no value can ever be read as PowerShell.

$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$utf8 = [System.Text.UTF8Encoding]::new($false)
try {
    [Console]::OutputEncoding = $utf8
} catch {
    # A host without a console of its own refuses the change; the Linux side also reads the
    # console's UTF-16.
}
$OutputEncoding = $utf8

# Marker lines bypass the pipeline so that each one reaches the Linux side as soon as it is
# written, and no formatting of PowerShell's gets in between.
function Write-BridgeLine {
    param([string]$Line)

    [Console]::Out.WriteLine($Line)
    [Console]::Out.Flush()
}

Write-BridgeLine 'KORVANE_BRIDGE_READY'

function ConvertFrom-HexUtf8 {
    param([string]$Hex)

    if ($Hex.Length -eq 0) {
        return ''
    }
    $bytes = [byte[]]::new([int]($Hex.Length / 2))
    for ($i = 0; $i -lt $bytes.Length; $i++) {
        $bytes[$i] = [Convert]::ToByte($Hex.Substring($i * 2, 2), 16)
    }
    return $utf8.GetString($bytes)
}

$instance = ConvertFrom-HexUtf8 '__INSTANCE_HEX__'
$browserPreference = ConvertFrom-HexUtf8 '__BROWSER_HEX__'
$userTokenExpression = ConvertFrom-HexUtf8 '__USER_TOKEN_EXPRESSION_HEX__'
if ($browserPreference.Length -eq 0) {
    $browserPreference = [string]$env:KORVANE_BROWSER
}

# The origin is rebuilt from the parsed URL: it goes into the browser's command line in double
# quotes, and a parsed scheme, host and port cannot hold one.
$instanceUri = [Uri]$instance
$instanceHost = $instanceUri.Host
$usesHttps = $instanceUri.Scheme -eq 'https'
$origin = '{0}://{1}' -f $instanceUri.Scheme, $instanceHost
if (-not $instanceUri.IsDefaultPort) {
    $origin += ':{0}' -f $instanceUri.Port
}
$loginUrl = "$origin/nav_to.do?uri=incident_list.do"
# The same identity query as the Linux paths' validation.
$validationUrl = "$origin/api/now/table/sys_user?sysparm_query=sys_id%3Djavascript%3Ags.getUserID()&sysparm_fields=sys_id%2Cuser_name%2Cname&sysparm_limit=1"

# --- Choosing the browser ---------------------------------------------------------------------

$browserKinds = [ordered]@{
    edge     = @{
        Name         = 'Microsoft Edge'
        PolicyKey    = 'SOFTWARE\Policies\Microsoft\Edge'
        ProgIdPrefix = 'MSEdgeHTM'
        Executable   = 'Microsoft\Edge\Application\msedge.exe'
    }
    chrome   = @{
        Name         = 'Google Chrome'
        PolicyKey    = 'SOFTWARE\Policies\Google\Chrome'
        ProgIdPrefix = 'ChromeHTML'
        Executable   = 'Google\Chrome\Application\chrome.exe'
    }
    chromium = @{
        Name         = 'Chromium'
        PolicyKey    = 'SOFTWARE\Policies\Chromium'
        ProgIdPrefix = 'Chromium'
        Executable   = 'Chromium\Application\chrome.exe'
    }
}

$firefoxError = 'Firefox browser sign-in uses WebDriver BiDi and is only supported for Firefox installed on Linux, macOS, or inside WSL. Set KORVANE_BROWSER to edge or chrome.'

# A managed browser may forbid remote debugging; starting it anyway would only time out later.
function Test-RemoteDebuggingBlocked {
    param([string]$Kind)

    $key = $browserKinds[$Kind].PolicyKey
    foreach ($hive in @('HKLM:', 'HKCU:')) {
        $policy = Get-ItemProperty -LiteralPath "$hive\$key" -Name 'RemoteDebuggingAllowed' -ErrorAction SilentlyContinue
        if ($null -eq $policy) {
            continue
        }
        $number = [long]0
        if ([long]::TryParse([string]$policy.RemoteDebuggingAllowed, [ref]$number) -and $number -eq 0) {
            return $true
        }
    }
    return $false
}

function Get-PolicyError {
    param([string]$Kind)

    return '{0} browser sign-in is blocked by the managed RemoteDebuggingAllowed policy. Install Chrome, Edge, Chromium, or Firefox inside WSL, or set KORVANE_BROWSER to another installed browser.' -f $browserKinds[$Kind].Name
}

# The kind of the user's default https handler, so that "auto" opens the browser the user is
# already signed in to single sign-on with.
function Get-DefaultBrowserKind {
    $choice = Get-ItemProperty -LiteralPath 'HKCU:\Software\Microsoft\Windows\Shell\Associations\UrlAssociations\https\UserChoice' -Name 'ProgId' -ErrorAction SilentlyContinue
    if ($null -eq $choice) {
        return $null
    }
    $progId = [string]$choice.ProgId
    foreach ($kind in @('edge', 'chrome', 'chromium')) {
        if ($progId.StartsWith($browserKinds[$kind].ProgIdPrefix, [StringComparison]::OrdinalIgnoreCase)) {
            return $kind
        }
    }
    return $null
}

function Select-Browser {
    param([string]$Preference)

    if ($Preference.Length -gt 0 -and ([System.IO.File]::Exists($Preference) -or [System.IO.Directory]::Exists($Preference))) {
        $pathText = $Preference.ToLowerInvariant()
        if ($pathText.Contains('firefox')) {
            throw $firefoxError
        }
        $kind = 'chrome'
        if ($pathText.Contains('edge')) {
            $kind = 'edge'
        } elseif ($pathText.Contains('chromium')) {
            $kind = 'chromium'
        }
        if (Test-RemoteDebuggingBlocked $kind) {
            throw (Get-PolicyError $kind)
        }
        return @{ Kind = $kind; Path = $Preference }
    }

    $name = $Preference.Trim().ToLowerInvariant()
    if ($name -eq '' -or $name -eq 'auto') {
        $kinds = @('edge', 'chrome', 'chromium')
    } elseif ($name -in @('edge', 'msedge', 'microsoft-edge', 'windows-edge')) {
        $kinds = @('edge')
    } elseif ($name -in @('chrome', 'google-chrome', 'windows-chrome')) {
        $kinds = @('chrome')
    } elseif ($name -in @('chromium', 'windows-chromium')) {
        $kinds = @('chromium')
    } elseif ($name -eq 'firefox') {
        throw $firefoxError
    } else {
        throw ("KORVANE_BROWSER '{0}' is not a Windows browser path or friendly name. Use chrome, edge, chromium, windows-chrome, or windows-edge." -f $Preference)
    }

    if ($kinds.Count -gt 1) {
        $defaultKind = Get-DefaultBrowserKind
        if ($null -ne $defaultKind) {
            $kinds = @($defaultKind) + @($kinds | Where-Object { $_ -ne $defaultKind })
        }
    }

    $baseFolders = @(
        [Environment]::GetEnvironmentVariable('PROGRAMFILES'),
        [Environment]::GetEnvironmentVariable('PROGRAMFILES(X86)'),
        [Environment]::GetEnvironmentVariable('LOCALAPPDATA')
    )
    $blockedName = $null
    foreach ($kind in $kinds) {
        foreach ($baseFolder in $baseFolders) {
            if ([string]::IsNullOrEmpty($baseFolder)) {
                continue
            }
            $candidate = Join-Path $baseFolder $browserKinds[$kind].Executable
            if (-not (Test-Path -LiteralPath $candidate -PathType Leaf)) {
                continue
            }
            if (Test-RemoteDebuggingBlocked $kind) {
                if ($null -eq $blockedName) {
                    $blockedName = $kind
                }
                continue
            }
            return @{ Kind = $kind; Path = $candidate }
        }
    }
    if ($null -ne $blockedName) {
        throw (Get-PolicyError $blockedName)
    }
    throw 'Chrome, Edge, or Chromium was not found on Windows. Set KORVANE_BROWSER to chrome, edge, chromium, or a Windows executable path.'
}

$browser = Select-Browser $browserPreference

# --- The sign-in -------------------------------------------------------------------------------

$run = @{
    Process   = $null
    Socket    = $null
    ExitCode  = 0
    Counter   = [ref]0
    Stages    = [System.Collections.Generic.HashSet[string]]::new()
    LastStage = 'the authenticated Korvane page'
}
$profileDir = Join-Path $env:TEMP ('korvane-cli-browser-' + [guid]::NewGuid().ToString('N'))

function Write-Stage {
    param([string]$Name)

    if ($run.Stages.Add($Name)) {
        Write-BridgeLine "KORVANE_STAGE:$Name"
    }
}

function Assert-BrowserRunning {
    if ($run.Process.HasExited) {
        throw ('Browser closed before sign-in completed ({0}).' -f $run.Process.ExitCode)
    }
}

function Get-FreeLoopbackPort {
    $listener = [System.Net.Sockets.TcpListener]::new([System.Net.IPAddress]::Loopback, 0)
    $listener.Start()
    try {
        return $listener.LocalEndpoint.Port
    } finally {
        $listener.Stop()
    }
}

function Wait-BrowserChannel {
    param([int]$Port)

    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    while ($clock.Elapsed.TotalSeconds -lt 20) {
        Assert-BrowserRunning
        try {
            $version = Invoke-RestMethod -Uri "http://127.0.0.1:$Port/json/version" -TimeoutSec 2 -UseBasicParsing
            if ($version.webSocketDebuggerUrl) {
                return [string]$version.webSocketDebuggerUrl
            }
        } catch {
            # The browser has not opened its debugging port yet.
        }
        Start-Sleep -Milliseconds 200
    }
    throw 'The private browser opened, but its localhost sign-in channel did not become available within 20 seconds. Edge or Chrome may have ignored its isolated debugging options, or an enterprise browser policy may block browser automation. Set KORVANE_BROWSER to the other Windows browser and retry with --verbose.'
}

# One command at a time: send it, then read messages until the reply with its id; events and
# stale replies in between are skipped.
function Invoke-CdpCommand {
    param(
        [System.Net.WebSockets.ClientWebSocket]$Socket,
        [ref]$Counter,
        [string]$Method,
        [hashtable]$Params,
        [string]$SessionId
    )

    $Counter.Value++
    $id = $Counter.Value
    $message = [ordered]@{ id = $id; method = $Method; params = $Params }
    if ($SessionId) {
        $message.sessionId = $SessionId
    }
    $bytes = $utf8.GetBytes((ConvertTo-Json -InputObject $message -Compress -Depth 6))
    $Socket.SendAsync([ArraySegment[byte]]::new($bytes), [System.Net.WebSockets.WebSocketMessageType]::Text, $true, [Threading.CancellationToken]::None).GetAwaiter().GetResult()

    $buffer = [byte[]]::new(65536)
    while ($true) {
        $received = [System.IO.MemoryStream]::new()
        do {
            $chunk = $Socket.ReceiveAsync([ArraySegment[byte]]::new($buffer), [Threading.CancellationToken]::None).GetAwaiter().GetResult()
            if ($chunk.MessageType -eq [System.Net.WebSockets.WebSocketMessageType]::Close) {
                throw 'The private browser sign-in channel closed.'
            }
            $received.Write($buffer, 0, $chunk.Count)
        } while (-not $chunk.EndOfMessage)
        $reply = ConvertFrom-Json -InputObject $utf8.GetString($received.ToArray())
        if ($reply.id -ne $id) {
            continue
        }
        if ($null -ne $reply.error) {
            throw ('Browser rejected {0}: {1}' -f $Method, $reply.error.message)
        }
        return $reply
    }
}

function Get-CookiePath {
    param($Cookie)

    $path = [string]$Cookie.path
    if ($path.Length -eq 0) {
        return '/'
    }
    return $path
}

# The same acceptance rules as the Linux paths: only cookies that the instance's API would be
# sent, and that can travel in a Cookie header unchanged.
function Test-SessionCookie {
    param($Cookie, [long]$Now)

    $name = [string]$Cookie.name
    $value = [string]$Cookie.value
    if ($name.Length -eq 0 -or $name.IndexOfAny([char[]]";=`r`n") -ge 0) {
        return $false
    }
    if ($value.IndexOfAny([char[]]";`r`n") -ge 0) {
        return $false
    }
    $domain = ([string]$Cookie.domain).TrimStart('.')
    if (-not ($instanceHost -eq $domain -or $instanceHost.EndsWith(".$domain", [StringComparison]::OrdinalIgnoreCase))) {
        return $false
    }
    if (-not '/api/now/'.StartsWith((Get-CookiePath $Cookie), [StringComparison]::Ordinal)) {
        return $false
    }
    $expires = [double]$Cookie.expires
    if ($expires -gt 0 -and $expires -le $Now) {
        return $false
    }
    if ($Cookie.secure -and -not $usesHttps) {
        return $false
    }
    return $true
}

function Get-ResponseHeader {
    param($Response, [string]$Name)

    # Windows PowerShell reports a WebResponse, PowerShell 7 an HttpResponseMessage.
    if ($Response.Headers -is [System.Net.WebHeaderCollection]) {
        return [string]$Response.Headers[$Name]
    }
    $values = $null
    if ($Response.Headers.TryGetValues($Name, [ref]$values)) {
        return ($values -join ',')
    }
    return ''
}

# Asks the Table API who the session belongs to. True once a result or the forbidden marker was
# written; false to poll again.
function Test-BrowserSession {
    param($WebSession, [string]$Token)

    try {
        # Windows PowerShell answers a redirect it may not follow with the response and a
        # non-terminating error; that response ends this poll below. Failed statuses and
        # transport errors stay terminating in both editions.
        $response = Invoke-WebRequest -Uri $validationUrl -WebSession $WebSession -Headers @{ 'X-UserToken' = $Token; 'Accept' = 'application/json' } -MaximumRedirection 0 -TimeoutSec 10 -UseBasicParsing -ErrorAction SilentlyContinue
    } catch {
        $failed = $_.Exception.Response
        if ($null -eq $failed) {
            throw
        }
        $status = [int]$failed.StatusCode
        $run.LastStage = "Korvane REST session validation (HTTP $status)"
        Write-Stage "validation-http-$status"
        if ($status -eq 403 -and (Get-ResponseHeader $failed 'X-Is-Logged-In') -eq 'true') {
            Write-BridgeLine 'KORVANE_FORBIDDEN'
            $run.ExitCode = 3
            return $true
        }
        if ($status -eq 401 -or $status -eq 403 -or ($status -ge 300 -and $status -le 399)) {
            return $false
        }
        throw
    }
    if ($null -eq $response) {
        return $false
    }
    $status = [int]$response.StatusCode
    if ($status -lt 200 -or $status -gt 299) {
        return $false
    }
    # The container now also holds whatever the validation response set.
    $cookieHeader = $WebSession.Cookies.GetCookieHeader([Uri]$validationUrl)
    if ([string]::IsNullOrEmpty($cookieHeader)) {
        throw 'Korvane validation removed every session cookie.'
    }
    Write-Stage 'session-validated'
    $session = [ordered]@{ cookie = $cookieHeader; user_token = $Token }
    Write-BridgeLine ('KORVANE_RESULT:' + (ConvertTo-Json -InputObject $session -Compress))
    $run.ExitCode = 0
    return $true
}

# Everything that needs the page's own session: its cookies, its user token and the validation.
function Read-PageSession {
    param([string]$SessionId)

    $reply = Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Network.getCookies' -Params @{ urls = @("$origin/api/now/") } -SessionId $SessionId
    $now = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds()
    $cookies = @()
    if ($null -ne $reply.result.cookies) {
        $cookies = @($reply.result.cookies)
    }
    $longestPathFirst = @{ Expression = { (Get-CookiePath $_).Length }; Descending = $true }
    $kept = @($cookies | Where-Object { Test-SessionCookie $_ $now } | Sort-Object -Property $longestPathFirst)
    if ($kept.Count -eq 0) {
        return $false
    }
    Write-Stage 'session-cookies-detected'
    $webSession = [Microsoft.PowerShell.Commands.WebRequestSession]::new()
    foreach ($cookie in $kept) {
        $webSession.Cookies.Add([System.Net.Cookie]::new([string]$cookie.name, [string]$cookie.value, (Get-CookiePath $cookie), $instanceHost))
    }

    $run.LastStage = 'the Korvane user token (g_ck or sysparm_ck)'
    Write-Stage 'reading-user-token'
    $evaluation = Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Runtime.evaluate' -Params @{ expression = $userTokenExpression; returnByValue = $true } -SessionId $SessionId
    $token = [string]$evaluation.result.result.value
    if ($token.Length -eq 0 -or $token.Contains("`r") -or $token.Contains("`n")) {
        return $false
    }
    Write-Stage 'user-token-detected'
    $run.LastStage = 'Korvane REST session validation'
    Write-Stage 'validating-session'
    return (Test-BrowserSession $webSession $token)
}

# One look at the browser. True once the sign-in has an outcome; false to poll again.
function Invoke-SessionPoll {
    Assert-BrowserRunning
    $targets = (Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Target.getTargets' -Params @{}).result.targetInfos
    $page = $null
    foreach ($target in @($targets)) {
        $url = [string]$target.url
        if ($target.type -eq 'page' -and ($url -eq $origin -or $url.StartsWith("$origin/", [StringComparison]::OrdinalIgnoreCase))) {
            $page = $target
            break
        }
    }
    if ($null -eq $page) {
        return $false
    }

    Write-Stage 'korvane-page-detected'
    $run.LastStage = 'Korvane session cookies'
    Write-Stage 'reading-session-cookies'
    $attached = Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Target.attachToTarget' -Params @{ targetId = $page.targetId; flatten = $true }
    $sessionId = [string]$attached.result.sessionId
    try {
        return (Read-PageSession $sessionId)
    } finally {
        if ($sessionId) {
            try {
                $null = Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Target.detachFromTarget' -Params @{ sessionId = $sessionId }
            } catch {
                # A page that navigated away has already dropped the session.
            }
        }
    }
}

try {
    $port = Get-FreeLoopbackPort
    $privateWindow = '--incognito'
    if ($browser.Kind -eq 'edge') {
        $privateWindow = '--inprivate'
    }
    $browserArguments = @(
        "--remote-debugging-port=$port",
        '--remote-debugging-address=127.0.0.1',
        "--user-data-dir=`"$profileDir`"",
        '--no-first-run',
        '--no-default-browser-check',
        '--disable-sync',
        $privateWindow,
        '--new-window',
        "`"$loginUrl`""
    ) -join ' '

    Write-Stage 'starting-private-browser'
    $run.Process = Start-Process -FilePath $browser.Path -ArgumentList $browserArguments -PassThru
    # Holding the handle keeps the exit code readable once the browser has ended.
    $null = $run.Process.Handle
    Write-Stage 'private-browser-opened'
    Write-Stage 'waiting-browser-channel'
    $debuggerUrl = Wait-BrowserChannel $port
    Write-Stage 'browser-channel-ready'
    $run.Socket = [System.Net.WebSockets.ClientWebSocket]::new()
    $run.Socket.ConnectAsync([Uri]$debuggerUrl, [Threading.CancellationToken]::None).GetAwaiter().GetResult()

    # The five minutes run from the connection; the channel wait above has its own limit.
    $deadline = [DateTime]::UtcNow.AddMinutes(5)
    $run.LastStage = 'the authenticated Korvane page'
    Write-Stage 'waiting-korvane-page'
    $finished = $false
    while (-not $finished -and [DateTime]::UtcNow -lt $deadline) {
        $finished = Invoke-SessionPoll
        if (-not $finished) {
            Start-Sleep -Milliseconds 750
        }
    }
    if (-not $finished) {
        throw ('Browser sign-in timed out after five minutes while waiting for {0}; no credential was stored.' -f $run.LastStage)
    }
} catch {
    $errorText = $_.Exception.Message
    if ([string]::IsNullOrEmpty($errorText)) {
        $errorText = $_.ToString()
    }
    Write-BridgeLine ('KORVANE_ERROR:' + [Convert]::ToBase64String($utf8.GetBytes($errorText)))
    $run.ExitCode = 1
} finally {
    # The profile holds the session's cookies: the browser is closed and the profile deleted on
    # every way out. Each step stands alone, so one failure does not keep the others from running.
    $closing = $false
    if ($null -ne $run.Socket -and $run.Socket.State -eq [System.Net.WebSockets.WebSocketState]::Open) {
        $closing = $true
        try {
            $null = Invoke-CdpCommand -Socket $run.Socket -Counter $run.Counter -Method 'Browser.close' -Params @{}
        } catch {
            # The browser may close the channel before it answers.
        }
    }
    if ($null -ne $run.Socket) {
        try {
            $run.Socket.Dispose()
        } catch {
        }
    }
    if ($null -ne $run.Process) {
        try {
            if ($closing) {
                $null = $run.Process.WaitForExit(5000)
            }
            if (-not $run.Process.HasExited) {
                Stop-Process -Id $run.Process.Id -Force
                $null = $run.Process.WaitForExit(5000)
            }
        } catch {
        }
    }
    # Files of a browser that has just ended can stay locked for a moment.
    for ($attempt = 0; $attempt -lt 5 -and (Test-Path -LiteralPath $profileDir); $attempt++) {
        try {
            Remove-Item -LiteralPath $profileDir -Recurse -Force
        } catch {
            Start-Sleep -Milliseconds 500
        }
    }
}

if ($run.ExitCode -ne 0) {
    exit $run.ExitCode
}
