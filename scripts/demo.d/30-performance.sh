# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): the performance monitor samples every 15
# seconds: CPU usage as Linux measures it (alert above 90 %), and the logon errors of the host's counter
# table (a delta check: an alert when they grow by more than 5 between two samples). Every sample goes to
# the performance log perf.csv of the demo root.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
"$demo_host" reg set "$demo_cv" PerfInterval dword 15
"$demo_host" reg set "$demo_cv\\Performance\\High CPU usage" Enabled dword 1
"$demo_host" reg set "$demo_cv\\Performance\\High CPU usage" Threshold dword 90
"$demo_host" reg set "$demo_cv\\Performance\\High CPU usage" AlertLevel dword 4
"$demo_host" reg set "$demo_cv\\Performance\\Suspicious no. Server Logon attempts" Enabled dword 1
"$demo_host" reg set "$demo_cv\\Performance\\Suspicious no. Server Logon attempts" Threshold dword 5
"$demo_host" reg set "$demo_cv\\Performance\\Suspicious no. Server Logon attempts" AlertLevel dword 4
"$demo_host" counter set '\Server\Errors Logon' 0
"$demo_host" reg set "$demo_cv\\AlertLogging" EnablePerfLogging dword 1
"$demo_host" reg set "$demo_cv\\AlertLogging" PerfDataFile string "$KVPX_HOST_ROOT/perf.csv"
echo "Performance samples go to $KVPX_HOST_ROOT/perf.csv; raise a logon alert with:" \
  "$demo_host counter set '\\Server\\Errors Logon' 50"
unset demo_host demo_cv
