# Sourced by the scripts that run programs under Wine: a private prefix under the build folder,
# quiet output, no Gecko/Mono installers, and no crash dialogs or backtraces from winedbg.
: "${QUARVEL_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="${WINEPREFIX:-$QUARVEL_ROOT/build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"

# Creates the prefix once and starts a persistent wineserver, so that each program start costs
# milliseconds instead of half a second. Wine's background processes inherit and hold the
# standard streams of the run that starts them, so that first run writes to /dev/null.
quarvel_wine_prepare() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null || true
    # Unmanaged windows: with managed windows and no window manager every closing window costs
    # about two seconds.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 </dev/null || true
    # Arial, which the window uses, as the metric-compatible Liberation Sans (fonts-liberation),
    # so that texts take the room they take on Windows.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'Liberation Sans' /f >/dev/null 2>&1 </dev/null || true
    wineserver -w
  fi
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

quarvel_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}
