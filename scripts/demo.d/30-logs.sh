# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): an event-log check on the Application log
# (error records whose text holds "failed") and a log-file check on demo-root/app.log (lines holding
# "disk full"). Try: kvPXHost eventlog write Application MySrc error 1000 "backup failed", and
# echo "ERROR: disk full on drive K" >> demo-root/app.log.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_log="$KVPX_HOST_ROOT/app.log"
touch "$demo_log"
# Entry number, name, log type (0 event log, 3 text file), file, event type, keyword. Written as the
# Event Logs/Files page writes them (every value, in its order); the page writes its list in reverse
# order of loading, so an OK there swaps the two numbers.
demo_log_entry() {
  printf '[%s]\n"Enabled"=dword:1\n"LogType"=dword:%s\n"AlertLevel"=dword:1\n"ActionToTake"=dword:0\n' \
    "$demo_cv\\LOGS\\Log$1" "$3"
  printf '"File"=string:"%s"\n"Name"=string:"%s"\n"Command"=string:""\n"Source"=string:""\n' "$4" "$2"
  printf '"EventID"=string:""\n"EventType"=dword:%s\n"And"=dword:0\n"KeyWordInclude1"=string:"%s"\n' "$5" "$6"
}
"$demo_host" reg delete "$demo_cv\\LOGS" >/dev/null 2>&1 || true
{
  printf '[%s]\n' "$demo_cv\\LOGS"
  demo_log_entry 1 "Disk full in app.log" 3 "$demo_log" 0 "disk full"
  demo_log_entry 2 "Application errors" 0 Application 1 failed
} | "$demo_host" reg import -
echo "Watched logs: the Application event log (errors holding \"failed\"), $demo_log (\"disk full\")"
unset demo_host demo_cv demo_log
unset -f demo_log_entry
