# Sourced by scripts/run: two printers with printer checks enabled. Laser1 is resumed automatically when
# paused and deletes documents over 1000 Kb (their owners are told); on the emulated spooler Colour2
# reports a paper-out condition.
# The printers live in the host's emulated spooler or, with KVPX_DEMO_SPOOLER=cups, in a private CUPS
# server started here as root (configuration, spool and socket in $KVPX_HOST_ROOT/cups, pid in
# $KVPX_HOST_ROOT/cups/cupsd.pid, stopped by a watcher (demo_on_exit of scripts/run) as soon as the demo
# process ends; printers on file:///dev/null, documents held so that they stay queued).
# Try (emulated): kvPXHost printer set-status Laser1 paused,
#   kvPXHost printer job-add Laser1 big.doc size=2000000 user=jsmith, kvPXHost printer list,
#   kvPXHost messages.
# Try (cups, with CUPS_SERVER=$KVPX_HOST_ROOT/cups/cups.sock): cupsdisable Laser1,
#   head -c 2000000 /dev/zero >big.doc; lp -d Laser1 -H hold -U jsmith big.doc, lpstat -p -o,
#   kvPXHost messages.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_spooler="${KVPX_DEMO_SPOOLER:-emulated}"
"$demo_host" reg set "$demo_cv" PrinterInterval dword 30
"$demo_host" reg set "$demo_cv" PrintActionWaitTime dword 2

demo_start_cupsd() {
  local dir="$KVPX_HOST_ROOT/cups" old socket
  if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/cupsd ]; then
    echo "KVPX_DEMO_SPOOLER=cups needs root and cupsd (scripts/setup installs cups-daemon)" >&2
    return 1
  fi
  # A cupsd left by an earlier demo (only when the pid still is that cupsd).
  if [ -f "$dir/cupsd.pid" ]; then
    old="$(cat "$dir/cupsd.pid")"
    if [ -n "$old" ] && tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -qF "$dir/cupsd.conf"; then
      kill "$old" 2>/dev/null || true
      for _ in $(seq 1 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$dir/cupsd.pid"
  fi
  mkdir -p "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/ssl"
  chmod 0755 "$dir"
  socket="$dir/cups.sock"
  printf '%s\n' "Listen $socket" "LogLevel warn" "Browsing No" "DefaultAuthType None" \
    "<Location />" "  Order allow,deny" "  Allow all" "</Location>" >"$dir/cupsd.conf"
  printf '%s\n' "FileDevice Yes" "ServerRoot $dir" "RequestRoot $dir/spool" "TempDir $dir/spool/tmp" \
    "CacheDir $dir/cache" "StateDir $dir/state" "ServerKeychain $dir/ssl" "Printcap $dir/printcap" \
    "AccessLog $dir/log/access_log" "ErrorLog $dir/log/error_log" "PageLog $dir/log/page_log" \
    >"$dir/cups-files.conf"
  /usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  # Once the demo (then the service) is gone, cupsd goes too.
  demo_on_exit $! sh -c 'kill "$1" 2>/dev/null; rm -f "$2"' sh $! "$dir/cupsd.pid"
  for _ in $(seq 1 100); do
    [ -S "$socket" ] && CUPS_SERVER="$socket" lpstat -r >/dev/null 2>&1 && break
    sleep 0.1
  done
  "$demo_host" setting spooler cups >/dev/null
  "$demo_host" setting cups_server "$socket" >/dev/null
  export CUPS_SERVER="$socket"
  lpadmin -p Laser1 -E -v file:///dev/null
  lpadmin -p Colour2 -E -v file:///dev/null
  head -c 40960 /dev/zero >"$dir/report.bin"
  head -c 8192 /dev/zero >"$dir/invoices.bin"
  lp -d Laser1 -H hold -U amy -t "Quarterly report.doc" "$dir/report.bin" >/dev/null
  lp -d Laser1 -H hold -U jsmith -t "Invoices.pdf" "$dir/invoices.bin" >/dev/null
  echo "Printers: private CUPS server $socket (pid $(cat "$dir/cupsd.pid"))"
}

if [ "$demo_spooler" = cups ]; then
  demo_start_cupsd || exit 1
else
  "$demo_host" setting spooler emulated >/dev/null
  if "$demo_host" printer add Laser1 port=LPT1: share=Laser1 driver="Generic Laser" 2>/dev/null; then
    "$demo_host" printer job-add Laser1 "Quarterly report.doc" user=amy size=40960 pages=4 >/dev/null
    "$demo_host" printer job-add Laser1 "Invoices.pdf" user=jsmith size=8192 pages=2 >/dev/null
  fi
  if "$demo_host" printer add Colour2 port=LPT2: share=Colour2 driver="Generic Colour" 2>/dev/null; then
    "$demo_host" printer set-status Colour2 paper-out
    "$demo_host" printer job-add Colour2 "Poster.png" user=amy size=524288 pages=1 status=paper-out >/dev/null
  fi
fi
# The checks as the Printer Status page writes them: every check of every printer, each value in the
# page's order, the printers in the order the page lists them (by name).
demo_check() {  # check, response, notify owner, include paused, non-notification period, threshold
  printf '[%s]\n"ActionToTake"=dword:%s\n"AlertLevel"=dword:1\n"Enabled"=dword:1\n' "$demo_key\\$1" "$2"
  printf '"NotifyOwner"=dword:%s\n"IncludePaused"=dword:%s\n"Command"=string:""\n' "$3" "$4"
  printf '"CountBeforeAction"=dword:0\n"NonNotificationPeriod"=dword:%s\n"Threshold"=dword:%s\n' "$5" "$6"
}
demo_printer() {  # printer number, name, response when paused, response and include-paused for big documents
  demo_key="$demo_cv\\Printers\\Printer$1"
  printf '[%s]\n"Printer"=string:"%s"\n' "$demo_key" "$2"
  demo_check "Check Document Size (Kb)" "$4" 1 "$5" 0 1000
  demo_check "Check Error Conditions" 0 0 0 15 0
  demo_check "Check No of Pages in Print Document" 0 1 0 15 500
  demo_check "Check Print Queue Length" 0 0 0 15 5
  demo_check "Check Printer Offline" 0 0 0 15 0
  demo_check "Check Printer Paused" "$3" 0 0 15 0
}
# Laser1 is resumed when paused (6) and deletes documents over 1000 Kb (14), telling their owners. A
# document held in CUPS is a paused document: there it counts when paused ones do.
demo_paused=0
[ "$demo_spooler" = cups ] && demo_paused=1
"$demo_host" reg delete "$demo_cv\\Printers" >/dev/null 2>&1 || true
{
  printf '[%s]\n' "$demo_cv\\Printers"
  demo_printer 1 Colour2 0 0 0
  demo_printer 2 Laser1 6 14 "$demo_paused"
} | "$demo_host" reg import -
if [ "$demo_spooler" = cups ]; then
  echo "Watched printers: Laser1 (resumed when paused, documents over 1000 Kb deleted), Colour2"
else
  echo "Watched printers: Laser1 (resumed when paused, documents over 1000 Kb deleted), Colour2 (out of paper)"
fi
unset demo_host demo_cv demo_spooler demo_key demo_paused
unset -f demo_check demo_printer demo_start_cupsd
