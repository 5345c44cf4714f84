<#
  Veltro on a real Windows (GitHub's runner), as a user has it:
    1. Veltro-Setup.exe, the installed Veltro.exe and "Uninstall Veltro.exe" carry valid Authenticode
       signatures (Get-AuthenticodeSignature: Valid, with -TestRoot trusted first when the build was
       signed by its test root), and the installed node.exe one of the OpenJS Foundation, time-stamped.
    2. Veltro-Setup.exe /S installs per user: the files, the Start menu shortcut to Veltro.exe, the
       start at logon, the Apps entry "Veltro" with the project's version and the publisher "Korvi";
       and it starts nothing on a first install.
    3. Veltro.exe --autostart (as at logon) starts the service and its icon, and opens no page; Quit.
    4. Veltro.exe starts the service (the installed node.exe), which answers on 127.0.0.1, and opens
       the page in Edge's application mode with a profile of its own; Edge asks the service for it, and
       Edge's window with the page's title is visible (IsWindowVisible, not minimised).
    5. Quit (the message "VeltroTray-Quit" that the installer sends, handled as the menu's Quit entry):
       Veltro ends with exit code 0, the service with it, and the state file is removed.
    6. "Uninstall Veltro.exe" /S removes what was installed and keeps the user's data.
  Every wait has a limit. The service's log, the processes and the screen go to -Evidence.

    .github/scripts/windows-install-check.ps1 -Setup dist/windows/Veltro-Setup.exe -Evidence DIR
        [-Version 0.2.4] [-TestRoot test-root.crt]
#>
param(
  [Parameter(Mandatory)] [string] $Setup,
  [Parameter(Mandatory)] [string] $Evidence,
  # The project's version (CMakeLists.txt); the Apps entry shows it with a fourth part 0.
  [string] $Version = '',
  # The build's test root: trusted (the machine's root store) while the check runs, then removed.
  [string] $TestRoot = ''
)
Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'
$Setup = (Resolve-Path -Path $Setup).Path

$installDir = Join-Path $env:LOCALAPPDATA 'Programs\Veltro'
$veltroExe = Join-Path $installDir 'Veltro.exe'
$serviceExe = Join-Path $installDir 'resources\node\node.exe'
$dataHome = if ($env:KORVI_HOME) { $env:KORVI_HOME } else { Join-Path $env:USERPROFILE '.veltro-client' }
$stateFile = Join-Path $dataHome 'veltro-launcher\state.json'
$logFile = Join-Path $dataHome 'veltro-launcher\veltro.log'
$edgeProfile = Join-Path $env:LOCALAPPDATA 'Veltro\EdgeProfile'
$runKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run'
$appsKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltro'
$shortcut = Join-Path ([Environment]::GetFolderPath('Programs')) 'Veltro.lnk'
$pageTitle = '工时' # the page's <title> (service/web/index.html), which Edge's app window shows

New-Item -ItemType Directory -Force -Path $Evidence | Out-Null

Add-Type -Namespace Veltro -Name Native -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode)]
public static extern uint RegisterWindowMessage(string name);
[DllImport("user32.dll", CharSet = CharSet.Unicode)]
public static extern IntPtr FindWindowEx(IntPtr parent, IntPtr after, string className, string title);
[DllImport("user32.dll")]
public static extern IntPtr SendMessageTimeout(IntPtr window, uint message, IntPtr wParam, IntPtr lParam,
                                               uint flags, uint milliseconds, out IntPtr answer);
[DllImport("user32.dll")]
public static extern bool IsWindowVisible(IntPtr window);
[DllImport("user32.dll")]
public static extern bool IsIconic(IntPtr window);
public delegate bool EnumWindowsProc(IntPtr window, IntPtr parameter);
[DllImport("user32.dll")]
public static extern bool EnumWindows(EnumWindowsProc callback, IntPtr parameter);
[DllImport("user32.dll")]
public static extern uint GetWindowThreadProcessId(IntPtr window, out uint processId);
[DllImport("user32.dll", CharSet = CharSet.Unicode)]
public static extern int GetWindowText(IntPtr window, System.Text.StringBuilder text, int size);

// The top-level windows of the given processes: handle, title, visible, minimised.
public static System.Collections.Generic.List<object[]> TopLevelWindows(uint[] processIds) {
  var found = new System.Collections.Generic.List<object[]>();
  var ids = new System.Collections.Generic.HashSet<uint>(processIds);
  EnumWindows((window, parameter) => {
    uint id;
    GetWindowThreadProcessId(window, out id);
    if (ids.Contains(id)) {
      var title = new System.Text.StringBuilder(512);
      GetWindowText(window, title, title.Capacity);
      found.Add(new object[] { window, title.ToString(), IsWindowVisible(window), IsIconic(window) });
    }
    return true;
  }, IntPtr.Zero);
  return found;
}
'@

function Step([string] $Text) { Write-Host "== $Text" }
function Fail([string] $Text) { throw "FAILED: $Text" }

# Runs $Condition every half second until it gives something true, and returns that.
function Wait-Until([string] $What, [int] $Seconds, [scriptblock] $Condition) {
  $deadline = (Get-Date).AddSeconds($Seconds)
  while ($true) {
    $seen = & $Condition
    if ($seen) { return $seen }
    if ((Get-Date) -gt $deadline) { Fail "${What}: not within $Seconds s" }
    Start-Sleep -Milliseconds 500
  }
}

function Get-Processes([string] $Name) {
  @(Get-CimInstance Win32_Process -Filter "Name = '$Name'")
}

function Test-SamePath([string] $A, [string] $B) {
  $full = { param($path) [IO.Path]::GetFullPath($path).TrimEnd('\') }
  [string]::Equals((& $full $A), (& $full $B), [StringComparison]::OrdinalIgnoreCase)
}

# The browser process that Veltro started: Edge with the page in application mode and our profile.
function Get-EdgeWithPage([string] $Url) {
  Get-Processes 'msedge.exe' | Where-Object {
    $line = [string] $_.CommandLine
    $line.Contains("--app=$Url") -and $line.ToLowerInvariant().Contains("--user-data-dir=$edgeProfile".ToLowerInvariant()) -and
      $line.Contains('--no-first-run')
  }
}

# The top-level windows of Edge's processes whose title holds the page's: @{ Title; Visible; Minimised }.
function Get-EdgePageWindows {
  $ids = [uint32[]] @(Get-Processes 'msedge.exe' | ForEach-Object { [uint32] $_.ProcessId })
  if ($ids.Count -eq 0) { return @() }
  @([Veltro.Native]::TopLevelWindows($ids) | Where-Object { ([string] $_[1]).Contains($pageTitle) } |
    ForEach-Object { [pscustomobject] @{ Title = $_[1]; Visible = $_[2]; Minimised = $_[3] } })
}

# A valid Authenticode signature on FILE (the chain trusted by this machine), signed by a subject
# that matches $Signer, and with a time stamp when $Stamped.
function Assert-Signed([string] $File, [string] $Signer, [bool] $Stamped) {
  $signature = Get-AuthenticodeSignature -FilePath $File
  $subject = if ($signature.SignerCertificate) { $signature.SignerCertificate.Subject } else { '(none)' }
  Write-Host "signature of ${File}: $($signature.Status), $subject"
  if ($signature.Status -ne 'Valid') { Fail "the signature of $File is $($signature.Status): $($signature.StatusMessage)" }
  if ($subject -notmatch $Signer) { Fail "$File is signed by '$subject', not '$Signer'" }
  if ($Stamped -and -not $signature.TimeStamperCertificate) { Fail "the signature of $File has no time stamp" }
}

# Stops each Veltro.exe that runs the installed program.
function Stop-Launchers {
  Get-Processes 'Veltro.exe' | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }
}

# Sends the Quit message to the tray window, as the installer does, and waits for the launcher's end.
function Send-Quit($Launcher, [string] $What) {
  $quit = [Veltro.Native]::RegisterWindowMessage('VeltroTray-Quit')
  $window = [Veltro.Native]::FindWindowEx([IntPtr]::Zero, [IntPtr]::Zero, 'VeltroTrayWindow', [NullString]::Value)
  if ($window -eq [IntPtr]::Zero) { Fail "${What}: no window of class VeltroTrayWindow" }
  $answer = [IntPtr]::Zero
  $sent = [Veltro.Native]::SendMessageTimeout($window, $quit, [IntPtr]::Zero, [IntPtr]::Zero, 2, 2000, [ref] $answer)
  if ($sent -eq [IntPtr]::Zero -or $answer -ne [IntPtr]1) { Fail "${What}: the tray window did not take the Quit (answer $answer)" }
  if (-not $Launcher.WaitForExit(30000)) { Fail "${What}: Veltro still runs 30 s after Quit" }
  if ($Launcher.ExitCode -ne 0) { Fail "${What}: Veltro ended with exit code $($Launcher.ExitCode) after Quit" }
}

# Waits for the state file to name a service that answers on its health address; returns the state.
function Wait-Service($Launcher, [string] $What) {
  $state = Wait-Until "${What}: the state file with the service's address" 120 {
    if ($Launcher.HasExited) { Fail "${What}: Veltro ended with exit code $($Launcher.ExitCode) before the service was up" }
    if (Test-Path $stateFile) {
      try { $read = Get-Content -Raw $stateFile | ConvertFrom-Json } catch { $read = $null }
      if ($read -and $read.PSObject.Properties['url'] -and $read.url) { return $read }
    }
  }
  $base = "http://127.0.0.1:$($state.port)"
  if ($state.url -ne "$base/") { Fail "${What}: the state file's address is '$($state.url)', not $base/" }
  $health = Invoke-WebRequest -UseBasicParsing -Uri "$base/time-tracker/api/health" -TimeoutSec 5
  if ($health.StatusCode -ne 200 -or ($health.Content | ConvertFrom-Json).status -ne 'ok') {
    Fail "${What}: the health address answered $($health.StatusCode): $($health.Content)"
  }
  Write-Host "${What}: the service answers at $base (pid $($state.pid))"
  $service = Get-CimInstance Win32_Process -Filter "ProcessId = $($state.pid)"
  if (-not $service -or -not (Test-SamePath $service.ExecutablePath $serviceExe)) {
    Fail "${What}: the service's process $($state.pid) does not run $serviceExe"
  }
  $state
}

function Get-LogText {
  if (Test-Path $logFile) { Get-Content -Raw $logFile } else { '' }
}

function Save-Screen([string] $Name) {
  try {
    Add-Type -AssemblyName System.Windows.Forms, System.Drawing
    $bounds = [System.Windows.Forms.SystemInformation]::VirtualScreen
    $bitmap = New-Object System.Drawing.Bitmap $bounds.Width, $bounds.Height
    $graphics = [System.Drawing.Graphics]::FromImage($bitmap)
    $graphics.CopyFromScreen($bounds.Location, [System.Drawing.Point]::Empty, $bounds.Size)
    $bitmap.Save((Join-Path $Evidence $Name), [System.Drawing.Imaging.ImageFormat]::Png)
    $graphics.Dispose()
    $bitmap.Dispose()
  } catch {
    Write-Host "no screenshot: $_"
  }
}

function Show-Diagnostics {
  Step 'what runs'
  foreach ($name in 'Veltro.exe', 'node.exe', 'msedge.exe', 'Un.exe', 'explorer.exe') {
    Get-Processes $name | ForEach-Object { Write-Host "$($_.ProcessId) $($_.ExecutablePath) $($_.CommandLine)" }
  }
  Step "state file $stateFile"
  if (Test-Path $stateFile) { Get-Content -Raw $stateFile } else { Write-Host '(none)' }
  Step "service log $logFile"
  Get-LogText
}

$veltro = $null
$trusted = $null
try {
  if ($TestRoot) {
    Step "trust the build's test root $TestRoot (the machine's root store, for this check only)"
    $trusted = [Security.Cryptography.X509Certificates.X509Certificate2]::new((Resolve-Path -Path $TestRoot).Path)
    $roots = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
    $roots.Open('ReadWrite')
    $roots.Add($trusted)
    $roots.Close()
  }
  # Our own programs: the build's test key, unless the build was given the publisher's.
  $ourSigner = if ($TestRoot) { 'CN=Veltro Test Code Signing' } else { '.' }
  Step 'the installer''s signature'
  Assert-Signed $Setup $ourSigner $false

  Step "install: $Setup /S"
  $installer = Start-Process -FilePath $Setup -ArgumentList '/S' -PassThru -Wait
  if ($installer.ExitCode -ne 0) { Fail "the installer ended with exit code $($installer.ExitCode)" }
  foreach ($file in 'Veltro.exe', 'Uninstall Veltro.exe', 'installed-files.txt', 'resources\node\node.exe',
                    'resources\veltro-run.mjs', 'resources\web\index.html', 'resources\web\float.html') {
    if (-not (Test-Path (Join-Path $installDir $file))) { Fail "$file is not in $installDir" }
  }
  Step 'the installed programs'' signatures'
  Assert-Signed $veltroExe $ourSigner $false
  Assert-Signed (Join-Path $installDir 'Uninstall Veltro.exe') $ourSigner $false
  Assert-Signed $serviceExe 'O=OpenJS Foundation' $true

  $atLogon = (Get-ItemProperty -Path $runKey -Name Veltro).Veltro
  if ($atLogon -ne "`"$veltroExe`" --autostart") { Fail "the start at logon is '$atLogon'" }
  $apps = Get-ItemProperty -Path $appsKey
  Write-Host "Apps entry: $($apps.DisplayName) $($apps.DisplayVersion) by $($apps.Publisher)"
  if ($apps.QuietUninstallString -ne "`"$(Join-Path $installDir 'Uninstall Veltro.exe')`" /S") {
    Fail "the Apps entry's QuietUninstallString is '$($apps.QuietUninstallString)'"
  }
  if (-not (Test-SamePath $apps.InstallLocation $installDir)) { Fail "the Apps entry names '$($apps.InstallLocation)'" }
  if ($apps.DisplayName -ne 'Veltro') { Fail "the Apps entry's name is '$($apps.DisplayName)'" }
  if ($apps.Publisher -ne 'Korvi') { Fail "the Apps entry's publisher is '$($apps.Publisher)'" }
  $fileVersion = (Get-Item $veltroExe).VersionInfo.FileVersion
  if ($apps.DisplayVersion -ne $fileVersion) { Fail "the Apps entry's version $($apps.DisplayVersion) is not Veltro.exe's $fileVersion" }
  if ($Version -and $apps.DisplayVersion -ne "$Version.0") { Fail "the Apps entry's version $($apps.DisplayVersion) is not the project's $Version.0" }
  if (-not (Test-Path $shortcut)) { Fail "no Start menu shortcut $shortcut" }
  $link = (New-Object -ComObject WScript.Shell).CreateShortcut($shortcut)
  Write-Host "shortcut: $($link.TargetPath) $($link.Arguments) (icon $($link.IconLocation))"
  if (-not (Test-SamePath $link.TargetPath $veltroExe)) { Fail "the Start menu shortcut starts '$($link.TargetPath)', not $veltroExe" }
  if ($link.Arguments) { Fail "the Start menu shortcut passes '$($link.Arguments)'" }
  if (Get-Processes 'Veltro.exe') { Fail 'a first silent install started Veltro' }

  Step "start at logon: $veltroExe --autostart"
  $veltro = Start-Process -FilePath $veltroExe -ArgumentList '--autostart' -PassThru
  $null = $veltro.Handle # keeps the exit code readable once it has ended
  $state = Wait-Service $veltro '--autostart'
  Start-Sleep -Seconds 5 # time enough for a page that should not open
  if (Get-EdgeWithPage $state.url) { Fail '--autostart opened the page' }
  Send-Quit $veltro '--autostart'
  Wait-Until 'the end of the --autostart service' 15 { -not (Get-Process -Id $state.pid -ErrorAction SilentlyContinue) } | Out-Null
  Write-Host '--autostart started the service without a page, and quit'

  Step "start: $veltroExe"
  $veltro = Start-Process -FilePath $veltroExe -PassThru
  $null = $veltro.Handle
  $state = Wait-Service $veltro 'start'

  $edge = Wait-Until "Edge started with --app=$($state.url) and the profile $edgeProfile" 60 { Get-EdgeWithPage $state.url }
  Write-Host "Edge: $(@($edge)[0].CommandLine)"
  Wait-Until "Edge's request for the page in the service's log" 60 { (Get-LogText) -match 'GET / 200' } | Out-Null
  Write-Host 'Edge asked the service for the page'
  # The window a user sees: top-level, of msedge.exe, with the page's title, visible and not minimised.
  $window = Wait-Until "a visible Edge window titled '$pageTitle'" 60 {
    Get-EdgePageWindows | Where-Object { $_.Visible -and -not $_.Minimised } | Select-Object -First 1
  }
  Write-Host "Edge's window '$($window.Title)' is visible"
  Start-Sleep -Seconds 3 # lets the page paint before the screenshot
  Save-Screen 'page.png'
  if ($veltro.HasExited) { Fail "Veltro ended with exit code $($veltro.ExitCode)" }

  Step 'Quit: VeltroTray-Quit to the tray window'
  Send-Quit $veltro 'start'
  Wait-Until 'the end of the service' 15 { -not (Get-Process -Id $state.pid -ErrorAction SilentlyContinue) } | Out-Null
  $left = Get-Processes 'node.exe' | Where-Object { $_.ExecutablePath -and (Test-SamePath $_.ExecutablePath $serviceExe) }
  if ($left) { Fail "the installed node.exe still runs: $(@($left).ProcessId -join ', ')" }
  if (Test-Path $stateFile) { Fail 'the state file is still there after Quit' }
  Write-Host 'Veltro ended with exit code 0, its service with it, and the state file is gone'

  # The launcher leaves the browser open, as after the menu's Quit entry; the uninstaller does not end it.
  Get-EdgeWithPage $state.url | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }

  Step 'uninstall: "Uninstall Veltro.exe" /S'
  $uninstaller = Start-Process -FilePath (Join-Path $installDir 'Uninstall Veltro.exe') -ArgumentList '/S' -PassThru -Wait
  if ($uninstaller.ExitCode -ne 0) { Fail "the uninstaller ended with exit code $($uninstaller.ExitCode)" }
  # NSIS's uninstaller hands the work to a copy of itself in %TEMP% (Un.exe) and ends at once.
  Wait-Until 'the end of the uninstaller''s copy (Un.exe)' 120 { -not (Get-Processes 'Un.exe') } | Out-Null
  if (Test-Path $installDir) { Fail "$installDir is still there: $((Get-ChildItem -Recurse -Name $installDir) -join ', ')" }
  if ((Get-Item -Path $runKey).GetValue('Veltro')) { Fail 'the start at logon is still set' }
  if (Test-Path $appsKey) { Fail 'the Apps entry is still there' }
  if (Test-Path $shortcut) { Fail 'the Start menu shortcut is still there' }
  if (-not (Test-Path $logFile)) { Fail "the user's data home lost its files ($logFile)" }
  Write-Host "uninstalled; the user's data home $dataHome stays"
} catch {
  Save-Screen 'failure.png'
  Show-Diagnostics
  Write-Host "Edge's top-level windows with the page's title:"
  try { Get-EdgePageWindows | ForEach-Object { Write-Host "  '$($_.Title)' visible=$($_.Visible) minimised=$($_.Minimised)" } } catch { }
  # Nothing of ours may hold the runner: a box waiting for OK would.
  Stop-Launchers
  throw
} finally {
  if (Test-Path $logFile) { Copy-Item $logFile (Join-Path $Evidence 'service.log') }
  if ($trusted) {
    $roots = [Security.Cryptography.X509Certificates.X509Store]::new('Root', 'LocalMachine')
    $roots.Open('ReadWrite')
    $roots.Remove($trusted)
    $roots.Close()
  }
}
Write-Host 'Veltro installed signed, started at logon and by hand, answered, showed the page in Edge, quit and was uninstalled'
