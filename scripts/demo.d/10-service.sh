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
echo "Monitor settings: $("$demo_host" reg get "$demo_cv" Home) (log: $KVPX_HOST_ROOT/logs/KVNPX.LOG)"
unset demo_host demo_cv demo_dirs
