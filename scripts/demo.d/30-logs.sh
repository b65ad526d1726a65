# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): an event-log check on the Application log
# (error records whose text holds "failed") and a log-file check on demo-root/app.log (lines holding
# "disk full"). Try: kvPXHost eventlog write Application MySrc error 1000 "backup failed", and
# echo "ERROR: disk full on drive K" >> demo-root/app.log.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_log="$KVPX_HOST_ROOT/app.log"
touch "$demo_log"
demo_set() {  # entry number, value, type, data
  "$demo_host" reg set "$demo_cv\\LOGS\\Log$1" "$2" "$3" "$4" >/dev/null
}
"$demo_host" reg delete "$demo_cv\\LOGS" >/dev/null 2>&1 || true
demo_set 1 Name string "Application errors"
demo_set 1 LogType dword 0
demo_set 1 File string Application
demo_set 1 EventType dword 1
demo_set 1 KeywordInclude1 string failed
demo_set 2 Name string "Disk full in app.log"
demo_set 2 LogType dword 3
demo_set 2 File string "$demo_log"
demo_set 2 KeywordInclude1 string "disk full"
for demo_n in 1 2; do
  demo_set "$demo_n" Enabled dword 1
  demo_set "$demo_n" AlertLevel dword 1
  demo_set "$demo_n" ActionToTake dword 0
done
echo "Watched logs: the Application event log (errors holding \"failed\"), $demo_log (\"disk full\")"
unset demo_host demo_cv demo_log demo_n
unset -f demo_set
