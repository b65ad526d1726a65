# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): the performance monitor samples every 15
# seconds: CPU usage as Linux measures it (alert above 90 %, at most once an hour while it stays high),
# and the logon errors of the host's counter table (a delta check: an alert when they grow by more than 5
# between two samples). Every sample goes to the performance log perf.csv of the demo root.
# Every check of the Performance page's catalogue is written as the page writes it (the others off).
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
"$demo_host" reg set "$demo_cv" PerfInterval dword 15
demo_perf() {  # check title, enabled, threshold, alert level, non-notification period (minutes)
  printf '[%s]\n"AlertLevel"=dword:%s\n"ActionToTake"=dword:0\n"CountBeforeAction"=dword:0\n' \
    "$demo_cv\\Performance\\$1" "$4"
  printf '"Threshold"=dword:%s\n"Enabled"=dword:%s\n"NonNotificationPeriod"=dword:%s\n"Command"=string:""\n' \
    "$3" "$2" "$5"
}
"$demo_host" reg delete "$demo_cv\\Performance" >/dev/null 2>&1 || true
{
  printf '[%s]\n' "$demo_cv\\Performance"
  for demo_title in "% Paging File In Use High" "High Disk Queue Length" "High DTC (in doubt) Transactions" \
    "High DTC Transactions" "High no. Active Searches" "High no. File Access Errors" \
    "High no. Internal Server Errors" "High no. Not Ready Errors" "High no. Open files" \
    "High no. Out of Paper Errors" "High no. Print Job Errors" "High no. Running processes" \
    "High no. Search Connections" "High Print Queue Length" "Memory low" \
    "Suspicious no. Server Access attempts" "System Registry size near or at maximum"; do
    demo_perf "$demo_title" 0 0 1 0
  done
  demo_perf "High CPU usage" 1 90 4 60
  demo_perf "Suspicious no. Server Logon attempts" 1 5 4 0
} | "$demo_host" reg import -
"$demo_host" counter set '\Server\Errors Logon' 0
"$demo_host" reg set "$demo_cv\\AlertLogging" EnablePerfLogging dword 1
"$demo_host" reg set "$demo_cv\\AlertLogging" PerfDataFile string "$KVPX_HOST_ROOT/perf.csv"
"$demo_host" reg set "$demo_cv\\AlertLogging" AutoDelTime dword 24
echo "Performance samples go to $KVPX_HOST_ROOT/perf.csv; raise a logon alert with:" \
  "$demo_host counter set '\\Server\\Errors Logon' 50"
unset demo_host demo_cv demo_title
unset -f demo_perf
