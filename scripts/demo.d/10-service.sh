# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): the settings the monitor service needs to
# start, with its directories under the demo root.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_dirs="$KVPX_HOST_ROOT/monitor"
mkdir -p "$demo_dirs/home/Help"
# The utility's Help buttons open <Home>\Help\Kolvane Pyxon File And Print Monitor.htm.
cp "$here/resources/help/"*.htm "$demo_dirs/home/Help/"
"$demo_host" reg set "$demo_cv" Home string "$demo_dirs/home"
"$demo_host" reg set "$demo_cv" DataDirectory string "$demo_dirs/data"
"$demo_host" reg set "$demo_cv" HTMLTargetDirectory string "$demo_dirs/html"
"$demo_host" reg set "$demo_cv" ImagesDirectory string "$demo_dirs/images"
"$demo_host" reg set "$demo_cv" LogLevel dword 3
# The service's own start and stop events in the Application log (source kvPXUlvar, event id = level: 1
# error, 2 warning, 6 information, the whole text as the one insertion string) have their messages, so
# that the event-log check reads them as any other source's and logs no missing message file.
for demo_id in 1 2 6; do
  "$demo_host" eventlog message kvPXUlvar.msg "$demo_id" '%1' >/dev/null
done
"$demo_host" reg set 'SYSTEM\CurrentControlSet\Services\EventLog\Application\kvPXUlvar' \
  EventMessageFile string kvPXUlvar.msg
echo "Monitor settings: $("$demo_host" reg get "$demo_cv" Home) (log: $KVPX_HOST_ROOT/logs/KVNPX.LOG)"
unset demo_host demo_cv demo_dirs demo_id
